/*
 * Turns the interface server's inner packets into typed records and acts on them. The constructor
 * binds handlers to record types; ProcessPack then gives each inner packet to the parser, which
 * picks the record by the first two bytes, decodes it and calls its handler. Many handlers find a
 * player by account and queue an answer for its flow, or send to its client or map server; others
 * report figures back or write a log record to the data server. The account activation results are
 * kept per pool slot, and the registered function list is shared with the console under a lock.
 */
#include "peers/InterfaceServerService.h"

#include <algorithm>
#include <cstring>

#include "core/CMicroProcess.h"
#include "core/PlayerActions.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "records/GameServerRecords.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "records/PlayerRecords.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {
namespace {

// Interface packet types with records; packets of any other type only pass the hooks.
bool IsRecordType(uint8_t type) { return type == 1 || type == 2 || type == 3 || type == 16; }

// Flow answers (action, error info) of the interface exchanges.
constexpr int32_t kAccCheckRefused = 106;
constexpr int32_t kAccCheckTelNotice = 140;
constexpr int32_t kAccCheckTelAction = 125;
constexpr int32_t kTelStateAction = 128;
constexpr int32_t kTelStateRefused = 141;
constexpr int32_t kChangePswAction = 132;
constexpr int32_t kChangePswRefused = 142;
constexpr int32_t kAccActiveAction = 126;
constexpr int32_t kAccActiveRefused = 138;
constexpr int32_t kGYTelAction = 134;
constexpr int32_t kGYTelErrorInfo = 145;

// Kick reasons the account checks leave for the kick that follows.
constexpr int32_t kKickAccCheckFlag = 52;
constexpr int32_t kKickTelState = 59;
// Added to the result of a refused activation to form the kick reason: result 3 gives 70.
constexpr int32_t kKickAccActiveBase = 67;
// Result 1 has no case because OnIRAccCheck deals with it before calling this. An unlisted result
// keeps the player's present reason: 2 gives 56, while 9 returns current unchanged.
int32_t AccCheckKickReason(uint8_t result, int32_t current) {
    switch (result) {
        case 0: return 55;
        case 2: return 56;
        case 3: return 57;
        default: return current;
    }
}

constexpr uint8_t kAccActiveOK = 0;
constexpr uint8_t kAccActiveOKMarked = 6;  // accepted; its last value is forced to 1

// Client messages.
constexpr uint8_t kChangePswCmd = 1, kChangePswSub = 32;
constexpr uint8_t kGMLetterCmd = 2, kGMLetterSub = 25;

// Copies a text into a fixed field, cut so that the field stays terminated.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    // Clearing the whole field first supplies the terminator and leaves no old bytes behind a
    // shorter text. In a field of 8, a text of 10 characters keeps its first 7.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <class R>
bool SendToClient(PlayerObj* player, const R& record) {
    const auto bytes = record.GetBuffer();
    return player->SendRunGatePack(bytes.data(), static_cast<int>(bytes.size()), atNormal, 0);
}

}  // namespace

// ---- parser --------------------------------------------------------------------------

bool ServerInterfacePacketParse::Parse(int32_t value, const uint8_t* bytes, size_t length) {
    // Value and packet are stored before any test, so that a handler can be given the value and
    // ReportError can show the bytes even of a packet that fails. A null pointer is stored as an
    // empty packet.
    m_Value = value;
    m_LastPacket.assign(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    // Without both type and sub-type there is nothing to dispatch; this counts as success and runs
    // no hook.
    if (!bytes || length < 2) return true;
    Call(m_BeforeParse, bytes, length);
    if (IsRecordType(bytes[0])) {
        const Handled handled = Dispatch(bytes[0], bytes[1], bytes, length);
        // The one way to return false. The after-parse hook is then skipped, although the
        // before-parse hook has already run.
        if (handled == Handled::Unreadable) return false;
        if (handled == Handled::NoHandler) Call(m_Unlisted, bytes, length);
    }
    Call(m_AfterParse, bytes, length);
    return true;
}

void ServerInterfacePacketParse::ReportError(const char* error) const {
    // Shows the packet of the latest Parse call, so it has to be called before the next one.
    // Without an error handler it does nothing.
    if (m_Error) m_Error(error, m_LastPacket);
}

template <size_t I>
auto ServerInterfacePacketParse::Dispatch(uint8_t type, uint8_t subType, const uint8_t* bytes, size_t length) -> Handled {
    if constexpr (I == std::tuple_size_v<InterfaceRecords>) {
        return Handled::NoHandler;
    } else {
        using R = std::tuple_element_t<I, InterfaceRecords>;
        if (R::kType == type && R::kSubType == subType) return Handle<R>(std::get<I>(m_Slots), bytes, length);
        return Dispatch<I + 1>(type, subType, bytes, length);
    }
}

// The record is read from the front of the packet; bytes after it are not the record's.
template <class R>
auto ServerInterfacePacketParse::Handle(const RecordHandler<R>& handler, const uint8_t* bytes, size_t length) -> Handled {
    // Tested before reading, so a record without a handler is reported as unlisted and its bytes
    // are not checked.
    if (!handler) return Handled::NoHandler;
    R record;
    if (record.ReadFromBuffer(bytes, 0, length) == 0) return Handled::Unreadable;
    // AfterRead is optional: a record type that has no such method compiles without the call. It
    // runs before the handler, which therefore sees the adjusted record.
    if constexpr (requires { record.AfterRead(); }) record.AfterRead();
    handler(m_Value, record);
    return Handled::Ran;
}

// ---- service ---------------------------------------------------------------------------

InterfaceServerService::InterfaceServerService(MMORPGService* service) : BaseService(service) {
    // Prepared from the start, with no packet to wait for, unlike the data server and game server
    // services.
    SetPrepared(true);
    InstallHandlers();
}

// Runs once, from the constructor, so the parser has its handlers before the first packet arrives.
// A new record type needs a line here as well as a place in InterfaceRecords.
void InterfaceServerService::InstallHandlers() {
    using S = InterfaceServerService;
    Bind(&S::OnIRAccCheck);
    Bind(&S::OnIRTelState);
    Bind(&S::OnIRPlayerCoin);
    Bind(&S::OnIRSaveCard);
    Accept<tagIRAddItem>();
    Bind(&S::OnIRGetPlayerCnt);
    Accept<tagIRDelCoinReply>();
    Accept<tagIRServerLoginResult>();
    Bind(&S::OnIRAllPlayerTransfer);
    Bind(&S::OnIRChangePsw);
    Accept<tagIRGMLetterAnswer>();
    Bind(&S::OnIRSendGMLetterResult);
    Accept<tagIRAddExpiationItem>();
    Bind(&S::OnIRSysMessage);
    Bind(&S::OnIRClearPlayerGrade);
    Bind(&S::OnIRSaveCardLog);
    Bind(&S::OnIRAccActiveResult);
    Bind(&S::OnIRGYTelResult);
    Bind(&S::OnIRRegServerFunc);
    // An empty handler: inner packets whose record type has no handler are dropped without a log
    // line.
    m_Parser.SetUnlistedHandler([](const uint8_t*, size_t) {});
    m_Parser.SetErrorHandler(&S::OnErrorFunc);
}

// A packet whose record cannot be read is given up here, so that one bad
// packet costs the service nothing but its line.
void InterfaceServerService::ProcessPack(PacketPtr owned) {
    MMORPGPacket* packet = owned.get();
    // Counts packets before they are sorted, so ignored and unreadable ones are included.
    m_RecvPackCount.fetch_add(1, std::memory_order_relaxed);
    switch (packet->GetType()) {
        case atInner:
            // ReportError follows at once because it reads the packet that Parse has just stored.
            if (!m_Parser.Parse(0, packet->GetData(), static_cast<size_t>(packet->GetLength())))
                m_Parser.ReportError(kPacketLengthError);
            break;
        case atNormal:
        case atKickOutPlayer:
        case atWorldLogic: break;
        default:
            Log4Vorn::Instance().LogError(0, 0, "InterfaceServerService::ProcessPack Pack Unprocessed : %s",
                                          packet->GetDataHex());
            break;
    }
}

void InterfaceServerService::OnErrorFunc(const char* error, const std::string& data) {
    GetLog()->Warn("InterfaceServerService::OnErrorFunc error = %s, data = %s", error, HexDump(data.data(), data.size()));
}

// ---- console ---------------------------------------------------------------------------

bool InterfaceServerService::IsFuncRegistered(const std::string& name) const {
    std::lock_guard lock(m_FuncsLock);
    return m_RegisteredFuncs.Find(name) != nullptr;
}

int32_t InterfaceServerService::GetFuncCount() const {
    std::lock_guard lock(m_FuncsLock);
    return m_RegisteredFuncs.GetCount();
}

// Returns a copy, so the name stays usable after the lock is released. The list can be replaced
// between a GetFuncCount call and this one, so a caller that loops over the indexes must expect an
// empty string for an entry that is gone.
std::string InterfaceServerService::GetFuncName(int32_t index) const {
    std::lock_guard lock(m_FuncsLock);
    const tagIRVornServerFunc* func = m_RegisteredFuncs.GetByIndex(index);
    return func ? func->Name : std::string();
}

// Pool slots are reused, so the stored SessionID must match the player's; otherwise the result
// belongs to an earlier session and null is returned. The pointer leads into m_AccActive and is
// good only until the next OnIRAccActiveResult, which may overwrite the entry or move the storage.
const tagIRAccActiveResult* InterfaceServerService::GetAccActiveResult(const PlayerObj* player) const {
    const auto index = static_cast<size_t>(player->GetPoolIndex());
    if (player->GetPoolIndex() < 0 || index >= m_AccActive.size()) return nullptr;
    const StoredAccActive& stored = m_AccActive[index];
    return stored.Set && stored.SessionID == player->GetSessionID() ? &stored.Record : nullptr;
}

// ---- helpers -----------------------------------------------------------------------------

PlayerObj* InterfaceServerService::FindByAccount(const std::string& accID) const {
    return m_Service->GetPlayerManager().GetPlayerByAccID(accID);
}

// Two forms are used by the handlers: a flow action with ET_ANSWER_MISMATCH for success, and
// paErrorNotice with the notice number for refusal. A kick reason has to be set before the call.
void InterfaceServerService::Answer(PlayerObj* player, int32_t action, int32_t errorInfo) {
    m_Service->ServiceDoResponseActionInQueue(player, action, errorInfo);
}

void InterfaceServerService::SendCoinToMapServer(PlayerObj* player, int32_t coin) {
    tagIMapServerPlayerCoin record;
    record.Coin = coin;
    const auto bytes = record.GetBuffer();
    player->SendMapServerPack(bytes.data(), static_cast<int>(bytes.size()), atInner);
}

// Callers pass the bytes of temporary buffers, so the span must not be kept beyond the call. The
// packet is addressed to stLoginServer; the direction code is what names the interface server.
void InterfaceServerService::SendToInterfaceServer(std::span<const uint8_t> bytes) {
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stLoginServer, LOGINSERVER_TO_INTERFACESERVER, 0, 0, atInner,
                                                  bytes.data(), static_cast<int>(bytes.size()), 0));
}

// ---- account checks ---------------------------------------------------------------------------

bool InterfaceServerService::OnIRAccCheck(const tagIRAccCheck& record) {
    PlayerObj* player = FindByAccount(record.AccID);
    // An unknown account is passed over without a log line. The handlers return true here too,
    // since the packet itself was readable.
    if (!player) return true;
    GetLog()->Info("InterfaceServerService::OnIRAccCheck, acc = %s result = %d telState = %d", record.AccID, record.Result,
                   record.TelState);
    // Flag outranks Result: with Flag set the check is refused and the reason is 52, even if
    // Result is 1.
    if (record.Flag != 0) {
        player->SetKickReason(kKickAccCheckFlag);
        Answer(player, paErrorNotice, kAccCheckRefused);
        return true;
    }
    // Result 1 is an accepted check, yet a TelState other than 0 still turns the answer into
    // notice 140. No kick reason is set on this path.
    if (record.Result == 1) {
        if (record.TelState != 0) Answer(player, paErrorNotice, kAccCheckTelNotice);
        else Answer(player, kAccCheckTelAction, ET_ANSWER_MISMATCH);
        return true;
    }
    player->SetKickReason(AccCheckKickReason(record.Result, player->GetKickReason()));
    Answer(player, paErrorNotice, kAccCheckRefused);
    return true;
}

// Only a flow that waits for the tel state with nothing else queued hears of it.
bool InterfaceServerService::OnIRTelState(const tagIRTelState& record) {
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) return true;
    const CMicroProcess* process = player->GetMicroProcess();
    // All conditions must hold, because a tel state that arrives late would otherwise answer
    // whatever step the flow has moved on to. A queued answer also rules it out, so a second tel
    // state packet does not add another before the first is taken.
    if (!process || process->GetState() != psWaitFor || process->GetWaitAction() != kTelStateAction) return true;
    if (player->GetAnswerCount() != 0) return true;
    if (record.State != 0) {
        Answer(player, kTelStateAction, ET_ANSWER_MISMATCH);
    } else {
        player->SetKickReason(kKickTelState);
        Answer(player, paErrorNotice, kTelStateRefused);
    }
    return true;
}

bool InterfaceServerService::OnIRAccActiveResult(const tagIRAccActiveResult& received) {
    PlayerObj* player = FindByAccount(received.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRPlayerCoin, acc = %s not exist!", received.AccID);
        return true;
    }
    // A copy, because the received record is const and Value2 may be forced. With Result 6 and
    // Value2 0, both the stored record and account.Value156 end up as 1.
    tagIRAccActiveResult record = received;
    if (record.Result == kAccActiveOKMarked) record.Value2 = 1;
    const auto index = static_cast<size_t>(player->GetPoolIndex());
    // The table grows to the highest pool index seen and does not shrink here: index 7 with 3
    // entries makes it 8 long, the new ones not yet set. The SessionID stored below ties the entry
    // to this session.
    if (index >= m_AccActive.size()) m_AccActive.resize(index + 1);
    m_AccActive[index] = {player->GetSessionID(), true, record};

    // The account is filled for a refused result as well, before the verdict is looked at, so that
    // its data is in place when the flow goes on.
    tagDSAccount& account = player->GetAccount();
    account.SetAccName(record.AccID);
    CopyText(account.Text65, record.Text1);
    CopyText(account.Text136, record.Text2);
    account.Value135 = record.Value1;
    account.Value156 = record.Value2;
    if (record.Result != kAccActiveOK && record.Result != kAccActiveOKMarked) {
        player->SetKickReason(record.Result + kKickAccActiveBase);
        Answer(player, paErrorNotice, kAccActiveRefused);
    } else {
        Answer(player, kAccActiveAction, ET_ANSWER_MISMATCH);
    }
    return true;
}

bool InterfaceServerService::OnIRGYTelResult(const tagIRGYTelResult& record) {
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRGYTelResult, acc = %s not exist!", record.AccID);
        return true;
    }
    // The answer is queued whatever the record says; of its fields, only AccID is used here.
    Answer(player, kGYTelAction, kGYTelErrorInfo);
    return true;
}

bool InterfaceServerService::OnIRChangePsw(const tagIRChangePsw& record) {
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRChangePsw, acc = %s not exist!", record.AccID);
        return true;
    }
    tagIClientResult notice;
    notice.Cmd = kChangePswCmd;
    notice.SubCmd = kChangePswSub;
    notice.Result = record.Result;
    // The client is told the result in either case. The flow is answered separately: Result 1 lets
    // it go on, any other value gives notice 142.
    SendToClient(player, notice);
    if (record.Result == 1) Answer(player, kChangePswAction, ET_ANSWER_MISMATCH);
    else Answer(player, paErrorNotice, kChangePswRefused);
    return true;
}

// ---- coins and cards ---------------------------------------------------------------------------

bool InterfaceServerService::OnIRPlayerCoin(const tagIRPlayerCoin& record) {
    GetLog()->Info("InterfaceServerService::OnIRPlayerCoin, acc = %s coin = %d", record.AccID, record.Coin);
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRPlayerCoin, acc = %s not exist!", record.AccID);
        return true;
    }
    SendCoinToMapServer(player, record.Coin);
    return true;
}

bool InterfaceServerService::OnIRSaveCard(const tagIRSaveCard& record) {
    GetLog()->Info("InterfaceServerService::OnIRSaveCard, type = %d acc = %s CurrentCoin = %d CardPoint = %d", record.CardType,
                   record.AccID, record.CurrentCoin, record.CardPoint);
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRPlayerCoin, acc = %s not exist!", record.AccID);
        return true;
    }
    tagIClientSaveCard notice;
    notice.CardType = record.CardType;
    notice.Value = record.Value;
    notice.CurrentCoin = record.CurrentCoin;
    notice.CardPoint = record.CardPoint;
    SendToClient(player, notice);
    // The same CurrentCoin goes to the client and to the map server, so that both show one balance
    // after a card is used.
    SendCoinToMapServer(player, record.CurrentCoin);
    return true;
}

bool InterfaceServerService::OnIRSaveCardLog(const tagIRSaveCardLog& record) {
    // No player lookup: the log is written even when the account has nobody online. Two layers are
    // built, the log record first and then a carrier that holds its bytes in Data and names their
    // kind in SubType.
    tagDBPlayerSaveCoinLog log;
    CopyText(log.AccID, record.AccID);
    log.Value = record.Value;
    CopyText(log.Log, record.Log);
    const auto logBytes = log.GetBuffer();
    tagBDStringTypeSend carrier;
    carrier.SubType = tagDBPlayerSaveCoinLog::kLogSubType;
    carrier.Data.assign(reinterpret_cast<const char*>(logBytes.data()), logBytes.size());
    const auto bytes = carrier.GetBuffer();
    m_Service->SendToDataServer(bytes.data(), static_cast<int>(bytes.size()), atInner);
    return true;
}

// ---- messages to players ---------------------------------------------------------------------------

bool InterfaceServerService::OnIRSendGMLetterResult(const tagIRSendGMLetterResult& record) {
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRSendGMLetterResult, acc = %s not exist!", record.AccID);
        return true;
    }
    tagIClientResult notice;
    notice.Cmd = kGMLetterCmd;
    notice.SubCmd = kGMLetterSub;
    notice.Result = record.Result;
    SendToClient(player, notice);
    return true;
}

bool InterfaceServerService::OnIRSysMessage(const tagIRSysMessage& record) {
    PlayerObj* player = FindByAccount(record.AccID);
    if (!player) {
        GetLog()->Warn("InterfaceServerService::OnIRSysMessage, acc = %s not exist!", record.AccID);
        return true;
    }
    tagNotifyCode notice;
    notice.Key = record.Message;
    SendToClient(player, notice);
    return true;
}

// ---- server figures and registration ---------------------------------------------------------------

bool InterfaceServerService::OnIRGetPlayerCnt(const tagIRGetPlayerCnt&) {
    PlayerManager& players = m_Service->GetPlayerManager();
    tagIServerPlayer answer;
    // The totals come first, then one entry for each map the player manager counts. With no such
    // map the answer is still sent, with an empty Maps list.
    answer.PlayerCount = players.GetPlayerCount();
    answer.PeakOnline = players.GetPeakOnline();
    for (int32_t i = 0; i < players.GetMapCountNumber(); ++i) {
        const tagPlayerCntByMapID* map = players.GetMapCountAt(i);
        tagIServerMapPlayer entry;
        entry.MapID = map->MapID;
        entry.Players = map->Count;
        entry.PeakPlayers = map->PeakCount;
        answer.Maps.push_back(entry);
    }
    SendToInterfaceServer(answer.GetBuffer());
    return true;
}

bool InterfaceServerService::OnIRAllPlayerTransfer(const tagIRAllPlayerTransfer&) {
    PlayerManager& players = m_Service->GetPlayerManager();
    // With nobody online no answer is sent at all, unlike OnIRGetPlayerCnt, which reports zero
    // players.
    if (players.GetPlayerCount() == 0) return true;
    tagIOnlinePlayerInfo answer;
    for (int32_t i = 0; i < players.GetPlayerCount(); ++i) {
        const PlayerObj* player = players.GetPlayer(i);
        tagICurrentPlayerInfo info;
        info.AccID = player->GetAccID();
        // The level is narrowed to the record's 16 bits.
        info.LV = static_cast<uint16_t>(player->GetPlayerLV());
        answer.Players.push_back(std::move(info));
    }
    SendToInterfaceServer(answer.GetBuffer());
    return true;
}

bool InterfaceServerService::OnIRClearPlayerGrade(const tagIRClearPlayerGrade&) {
    m_Service->GetPlayerManager().ResetPeaks();
    return true;
}

// Each registration replaces the whole list.
bool InterfaceServerService::OnIRRegServerFunc(const tagIRRegServerFunc& record) {
    {
        // The lock covers clearing and refilling together, so the console does not see a
        // half-filled list. It ends with this block, before the reply is sent, so that readers do
        // not wait for the send.
        std::lock_guard lock(m_FuncsLock);
        m_RegisteredFuncs.Clear();
        // Nothing here keeps the pointer made by new, so freeing the entry is up to
        // m_RegisteredFuncs. A registration with no functions leaves the list empty and is
        // answered all the same.
        for (const tagIRServerFunc& func : record.Funcs) m_RegisteredFuncs.AddEx(func.Name, new tagIRVornServerFunc{func.Name});
    }
    SendToInterfaceServer(tagIServerRegFuncResult{}.GetBuffer());
    return true;
}

}  // namespace MMORPG
