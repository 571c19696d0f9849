#pragma once
// The route server's side of the interface server protocol (account checks,
// coin balances, card top-ups, password changes, GM letters, system messages)
// and the parser that splits an interface packet into its record and hands it
// to the handler registered for it. The service also keeps the functions the
// interface server has announced.
//
// Threads: the scheduler thread; the console reads the counter and the
// function list from its own thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "players/BaseService.h"
#include "players/MMORPGService.h"
#include "packet/AIndexList.h"
#include "records/InterfaceServerRecords.h"

namespace MMORPG {

class PlayerObj;

// The error text of a packet whose record cannot be read.
inline constexpr const char* kPacketLengthError = "Packet Length Error!";

// The records the parser knows, in the order of its handler slots.
using InterfaceRecords =
    std::tuple<tagIRAccActiveResult, tagIRGYTelResult, tagIRMttCashResult, tagIRMttDelCoinReply, tagIRMttPlayerCoin,
               tagIRAccCheck1, tagIRCheckSecurityCardResult, tagIRSecurityCardInfo, tagIRAccCheck, tagIRAccoutMsg,
               tagIRAddExpiationItem, tagIRAddItem, tagIRAllPlayerTransfer, tagIRChangePsw, tagIRClearPlayerGrade,
               tagIRSysMessage, tagIRDelCoinReply, tagIRGetPlayerCnt, tagIRGMLetterAnswer, tagIRPlayerCoin, tagIRSaveCard,
               tagIRSaveCardLog, tagIRSendGMLetterResult, tagIRServerLoginResult, tagIRTelState, tagInterfaceHeartBeat,
               tagIRRegServerFunc>;

class ServerInterfacePacketParse {
public:
    template <class R>
    using RecordHandler = std::function<bool(int32_t value, const R& record)>;
    // The handler for unlisted records and the two hooks.
    using RawHandler = std::function<void(const uint8_t* bytes, size_t length)>;
    using ErrorHandler = std::function<void(const char* error, const std::string& data)>;

    ServerInterfacePacketParse() = default;
    ServerInterfacePacketParse(const ServerInterfacePacketParse&) = delete;
    ServerInterfacePacketParse& operator=(const ServerInterfacePacketParse&) = delete;

    template <class R>
    void SetHandler(RecordHandler<R> handler) {
        std::get<RecordHandler<R>>(m_Slots) = std::move(handler);
    }
    void SetUnlistedHandler(RawHandler handler) { m_Unlisted = std::move(handler); }
    void SetAfterParse(RawHandler hook) { m_AfterParse = std::move(hook); }
    void SetBeforeParse(RawHandler hook) { m_BeforeParse = std::move(hook); }
    void SetErrorHandler(ErrorHandler handler) { m_Error = std::move(handler); }

    // Splits one interface packet and calls its handler. False when the record
    // of a handled slot does not read (kPacketLengthError): the packet is
    // refused, and no handler and no after-parse hook run.
    bool Parse(int32_t value, const uint8_t* bytes, size_t length);
    // Hands an error of the last packet to the error handler, if one is set;
    // the parser itself never calls it.
    void ReportError(const char* error) const;

    int32_t GetValue() const { return m_Value; }
    const std::string& GetLastPacket() const { return m_LastPacket; }

private:
    template <class Tuple>
    struct SlotsOf;
    template <class... R>
    struct SlotsOf<std::tuple<R...>> {
        using type = std::tuple<RecordHandler<R>...>;
    };

    // What became of a record.
    enum class Handled { Ran, NoHandler, Unreadable };

    template <size_t I = 0>
    Handled Dispatch(uint8_t type, uint8_t subType, const uint8_t* bytes, size_t length);
    template <class R>
    Handled Handle(const RecordHandler<R>& handler, const uint8_t* bytes, size_t length);
    static void Call(const RawHandler& hook, const uint8_t* bytes, size_t length) {
        if (hook) hook(bytes, length);
    }

    int32_t m_Value = 0;
    std::string m_LastPacket;
    typename SlotsOf<InterfaceRecords>::type m_Slots;
    RawHandler m_Unlisted;
    RawHandler m_AfterParse;
    RawHandler m_BeforeParse;
    ErrorHandler m_Error;
};

// One function the interface server has announced.
struct tagIRVornServerFunc {
    std::string Name;
};

class InterfaceServerService final : public BaseService {
public:
    explicit InterfaceServerService(MMORPGService* service);

    void ProcessPack(PacketPtr owned) override;

    // ---- console ----
    bool IsFuncRegistered(const std::string& name) const;
    int32_t GetFuncCount() const;
    // The name at `index`, empty outside the list.
    std::string GetFuncName(int32_t index) const;
    int32_t GetRecvPackCount() const { return m_RecvPackCount.load(std::memory_order_relaxed); }
    void ClearRecvPackCount() { m_RecvPackCount.store(0, std::memory_order_relaxed); }

    // The last account activation of the player's current session, or null.
    const tagIRAccActiveResult* GetAccActiveResult(const PlayerObj* player) const;

    ServerInterfacePacketParse& GetParser() { return m_Parser; }

private:
    // The parser's handler of R: the member function, or one that accepts the record and does nothing.
    template <class R>
    void Bind(bool (InterfaceServerService::*member)(const R&)) {
        m_Parser.SetHandler<R>([this, member](int32_t, const R& record) { return (this->*member)(record); });
    }
    template <class R>
    void Accept() {
        m_Parser.SetHandler<R>([](int32_t, const R&) { return true; });
    }
    void InstallHandlers();
    static void OnErrorFunc(const char* error, const std::string& data);

    bool OnIRAccCheck(const tagIRAccCheck& record);
    bool OnIRTelState(const tagIRTelState& record);
    bool OnIRPlayerCoin(const tagIRPlayerCoin& record);
    bool OnIRSaveCard(const tagIRSaveCard& record);
    bool OnIRGetPlayerCnt(const tagIRGetPlayerCnt& record);
    bool OnIRAllPlayerTransfer(const tagIRAllPlayerTransfer& record);
    bool OnIRChangePsw(const tagIRChangePsw& record);
    bool OnIRSendGMLetterResult(const tagIRSendGMLetterResult& record);
    bool OnIRSysMessage(const tagIRSysMessage& record);
    bool OnIRClearPlayerGrade(const tagIRClearPlayerGrade& record);
    bool OnIRSaveCardLog(const tagIRSaveCardLog& record);
    bool OnIRAccActiveResult(const tagIRAccActiveResult& record);
    bool OnIRGYTelResult(const tagIRGYTelResult& record);
    bool OnIRRegServerFunc(const tagIRRegServerFunc& record);

    PlayerObj* FindByAccount(const std::string& accID) const;
    void Answer(PlayerObj* player, int32_t action, int32_t errorInfo);
    void SendCoinToMapServer(PlayerObj* player, int32_t coin);
    // An atInner packet to the interface server.
    void SendToInterfaceServer(std::span<const uint8_t> bytes);

    // The record kept for a pool slot, valid for the session that received it.
    struct StoredAccActive {
        uint32_t SessionID = 0;
        bool Set = false;
        tagIRAccActiveResult Record;
    };

    AIndexListPro<std::string, tagIRVornServerFunc> m_RegisteredFuncs{true};
    mutable std::mutex m_FuncsLock;  // the console reads the list while a registration replaces it
    ServerInterfacePacketParse m_Parser;
    std::atomic<int32_t> m_RecvPackCount{0};
    std::vector<StoredAccActive> m_AccActive;  // by pool index
};

}  // namespace MMORPG
