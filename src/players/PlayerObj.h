#pragma once
// One player session slot, bound for good to the micro-process of the same
// pool index and reused for connection after connection. It holds what the
// route server knows of the session (identity, routing, the flow's state and
// change-map data, the answers waiting for the flow, the map server traffic
// held back during a change of map), and its send operations are the only way
// flows and services reach the player's client, map server and the cluster.
//
// Threads: the scheduler thread only; the two queues lock on their own.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/CMicroProcess.h"
#include "packet/MMORPGPacketPool.h"
#include "records/PlayerRecords.h"

namespace MMORPG {

class MMORPGService;
struct tagServerMergeInfo;

// One queued answer for the flow.
struct tagPlayerAnswerWait {
    uint16_t Action = 0;
    uint16_t ErrorInfo = 0;
};

// One map server packet held back while the player changes map.
struct tagChangeMapBuffData {
    int32_t PackType = 0;
    std::string Data;
};

// Where a change of map stands.
enum EChangeMapStep : int32_t {
    cmsNone = 0,       // no change of map
    cmsRequest = 1,    // the source map server asked to move the player
    cmsCanChange = 2,  // the destination map server answered the ask
    cmsChangeMap = 3,  // the remap packet arrived; the player is moving
};

// The values of a change-map request, named as the request names them. The
// destination MapID is kept apart (m_DestMapID).
enum EChangeMapValue : int32_t {
    cmvA,  // the destination's DataMapID
    cmvB,
    cmvC,
    cmvD,
    cmvE,
    cmvF,
    cmvG,
    cmvH,
    cmvI,  // also set on its own by the map server (shown as the nationality)
    cmvCount,
};

class PlayerObj {
public:
    static constexpr int MAX_CHANGE_MAP_QUEUE_COUNT = 1000;
    static constexpr uint32_t kKeepAliveMs = 7999;  // a keep-alive goes out once more than this has passed

    explicit PlayerObj(MMORPGService* service);
    PlayerObj(const PlayerObj&) = delete;
    PlayerObj& operator=(const PlayerObj&) = delete;
    ~PlayerObj();

    // ---- state and bookkeeping ----
    // Clears the slot for the next connection; the pool index and the process stay.
    void Reset();
    // Logs the change of the flow's state text, then keeps the new text.
    void SetStateText(const std::string& text);
    const std::string& GetStateText() const { return m_StateText; }
    // Stores the map and the map server connection that serves it.
    void SetMapID(uint32_t mapID);
    // Queues an answer; it waits, in order, until the flow waits.
    void PushAnswer(int32_t action, int32_t errorInfo);
    // Delivers the oldest queued answer when the flow is waiting; true if it did.
    bool ProcessPlayerAnswerWait();
    int GetAnswerCount() const { return static_cast<int>(m_AnswerWait.size()); }
    // A slot is free when it carries no client.
    bool IsFree() const { return m_IndexInRunGate == -1; }

    // ---- sending ----
    // A Send builds a packet around a copy of its bytes; the Forward of the same
    // route re-addresses a received packet and copies nothing.
    bool SendRunGatePack(const void* data, int length, uint8_t packType, uint8_t tag);
    bool ForwardToRunGate(PacketPtr packet, uint8_t packType);
    // To the player's map server, held back while the player changes map.
    bool SendMapServerPack(const void* data, int length, uint8_t packType);
    bool ForwardToMapServer(PacketPtr packet, uint8_t packType);
    bool SendMapServerPackDirect(const void* data, int length, uint8_t packType);
    bool SendToGameServer(const void* data, int length, uint8_t packType);
    bool ForwardToGameServer(PacketPtr packet, uint8_t packType);
    bool SendToDataServer(const void* data, int length, uint8_t packType);
    bool SendToLoginServer(uint8_t srcServerType, const void* data, int length, uint8_t packType);
    bool SendToInterfaceServer(const void* data, int length);

    // ---- client messages ----
    bool SendKickNotice(uint8_t reason, uint8_t packType, uint8_t tag);
    bool SendKeepAlive();
    bool SendOnlineReturnReply();
    bool SendGamingNotice();
    // Sends nothing at position 0.
    bool SendLoginQueuePos();

    // ---- kicks ----
    // Asks the login server to end the session.
    void Kick(uint8_t reason);
    // Counts a kick this server decided (metrics); Kick counts its own.
    void CountKick(uint8_t reason);
    // Tells the client why it is kicked, and the data server's log.
    void SendToRunGateKickOutPlayerNotify(uint8_t reason);
    // Makes the RunGate drop the client.
    void SendToRunGateKickOutPlayer(uint8_t reason);
    // Tells the login server, in the RunGate's name, that the client left.
    void SendRunGateKickToLoginServer();

    // ---- other messages ----
    bool SendToDataServerSave();
    bool SendToDataServerLog(uint16_t action, uint32_t value1, uint32_t value2, const std::string& text);
    bool SendMapServerLogin();
    bool SendToGameServerDeleteFamily(uint32_t playerID);

    // ---- change of map ----
    // Asks the destination map server whether the player may enter.
    bool SendToMapServerChangeMapAsk();
    // Tells the source map server whether the player may move (tagBMCanChangeMap results).
    bool SendToMapServerCanChangeMap(uint8_t result);
    // Hands the source's remap packet to the destination, now the player's map server.
    bool SendToMapServerStartChangeMap();
    // Holds a map server packet back; false when the buffer is full.
    bool PushSendMapServerPack(const void* data, int length, uint8_t packType);
    // Sends every held-back packet, in order, to the current map server.
    void FlushChangeMapBuff();
    // Back to no change of map; held-back packets go out.
    void EndChangeMap();
    int GetChangeMapBuffQueueCount() const { return static_cast<int>(m_ChangeMapBuff.size()); }
    int32_t GetChaningMapStep() const { return m_ChangeMapStep; }
    void SetChangeMapStep(int32_t step) { m_ChangeMapStep = step; }

    // ---- online check ----
    // The client answered the online check.
    void OnOnlineReturn();
    void ResetOnlineCheck();

    // ---- fields ----
    MMORPGService* GetService() const { return m_MMORPGService; }
    CMicroProcess* GetMicroProcess() const { return m_MicroProcess; }
    void SetMicroProcess(CMicroProcess* process) { m_MicroProcess = process; }
    int32_t GetPoolIndex() const { return m_PoolIndex; }
    void SetPoolIndex(int32_t index) { m_PoolIndex = index; }
    bool IsInUse() const { return m_InUse; }
    void SetInUse(bool inUse) { m_InUse = inUse; }

    uint32_t GetSessionID() const { return m_SessionID; }
    void SetSessionID(uint32_t id) { m_SessionID = id; }
    uint32_t GetPlayerID() const { return m_PlayerID; }
    void SetPlayerID(uint32_t id) { m_PlayerID = id; }
    const std::string& GetAccID() const { return m_AccID; }
    void SetAccID(std::string accID) { m_AccID = std::move(accID); }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    tagDSAccount& GetAccount() { return m_Account; }
    const tagDSAccount& GetAccount() const { return m_Account; }
    const std::string& GetIP() const { return m_IP; }
    void SetIP(std::string ip) { m_IP = std::move(ip); }

    uint32_t GetMapID() const { return m_MapID; }
    int32_t GetMapServerIndex() const { return m_MapServerIndex; }
    uint32_t GetMapServerSerial() const { return m_MapServerSerial; }
    // The connection's serial goes with its index: packets for a map server
    // that has gone are never written to the next connection on its slot.
    void SetMapServer(int32_t index, uint32_t serial) {
        m_MapServerIndex = index;
        m_MapServerSerial = serial;
    }
    int32_t GetIndexInMapServer() const { return m_IndexInMapServer; }
    void SetIndexInMapServer(int32_t index) { m_IndexInMapServer = index; }
    int32_t GetRunGate() const { return m_RunGate; }
    void SetRunGate(int32_t runGate, uint32_t serial) {
        m_RunGate = runGate;
        m_RunGateSerial = serial;
    }
    int32_t GetIndexInRunGate() const { return m_IndexInRunGate; }
    void SetIndexInRunGate(int32_t index) { m_IndexInRunGate = index; }

    const std::string& GetPlayerData() const { return m_PlayerData; }
    void SetPlayerData(std::string data) { m_PlayerData = std::move(data); }
    const std::string& GetRemapPack() const { return m_RemapPack; }
    void SetRemapPack(std::string pack) { m_RemapPack = std::move(pack); }
    const std::string& GetChangeMapText() const { return m_ChangeMapText; }
    void SetChangeMapText(std::string text) { m_ChangeMapText = std::move(text); }
    uint32_t GetDestMapID() const { return m_DestMapID; }
    void SetDestMapID(uint32_t mapID) { m_DestMapID = mapID; }
    int32_t GetChangeMapValue(EChangeMapValue which) const { return m_ChangeMapValues[Slot(which)]; }
    void SetChangeMapValue(EChangeMapValue which, int32_t value) { m_ChangeMapValues[Slot(which)] = value; }
    int32_t GetCanChangeResult() const { return m_CanChangeResult; }
    void SetCanChangeResult(int32_t result) { m_CanChangeResult = result; }
    const std::string& GetCanChangeText() const { return m_CanChangeText; }
    void SetCanChangeText(std::string text) { m_CanChangeText = std::move(text); }

    // Merge data stored by the data server service; the slot owns it.
    tagServerMergeInfo* GetMergeInfo() const { return m_MergeInfo.get(); }
    void SetMergeInfo(std::unique_ptr<tagServerMergeInfo> info);
    bool GetRecordPack() const { return m_RecordPack; }
    void SetRecordPack(bool on) { m_RecordPack = on; }
    bool GetLoginOK() const { return m_LoginOK; }
    void SetLoginOK(bool ok) { m_LoginOK = ok; }
    // The session is over for the flow, which waits for the logout to finish.
    bool IsLoggingOut() const { return m_LoggingOut; }
    void SetLoggingOut(bool on) { m_LoggingOut = on; }
    int32_t GetKickReason() const { return m_KickReason; }
    void SetKickReason(int32_t reason) { m_KickReason = reason; }

    // Position in the login queue, 0 when not queued.
    int32_t GetLoginQueuePos() const { return m_LoginQueuePos; }
    void SetLoginQueuePos(int32_t pos) { m_LoginQueuePos = pos; }
    uint32_t GetLastKeepAlive() const { return m_LastKeepAlive; }
    void SetLastKeepAlive(uint32_t now) { m_LastKeepAlive = now; }
    int32_t GetOnlineReturnCount() const { return m_OnlineReturnCount; }
    uint32_t GetFirstOnlineReturn() const { return m_FirstOnlineReturn; }
    // When the RunGate announced the client (the service's pass time).
    uint32_t GetLastActive() const { return m_LastActive; }
    void SetLastActive(uint32_t passTime) { m_LastActive = passTime; }

    // Values the peer services keep for their own exchanges.
    bool GetWaitDataSave() const { return m_WaitDataSave; }
    void SetWaitDataSave(bool wait) { m_WaitDataSave = wait; }
    bool GetApexNotKick() const { return m_ApexNotKick; }
    void SetApexNotKick(bool on) { m_ApexNotKick = on; }
    // Set by the map server; non-zero keeps map broadcasts from the player.
    uint32_t GetBroadcastBlock() const { return m_BroadcastBlock; }
    void SetBroadcastBlock(uint32_t value) { m_BroadcastBlock = value; }
    // The RunGate said the client left, or was told to put it out: its index
    // there may already serve the next client, so broadcasts and keep-alives
    // pass this player by until its session ends.
    void SetClientLeft() { m_ClientLeft = true; }
    bool HasClientLeft() const { return m_ClientLeft; }
    // The login server had the map server let the player go (a save-out
    // passed on) since its last map login: the map no longer knows it.
    void SetSavedOut(bool savedOut) { m_SavedOut = savedOut; }
    bool IsSavedOut() const { return m_SavedOut; }
    // A broadcast's receivers: players who do not block broadcasts and whose client is still there.
    bool TakesBroadcasts() const { return m_BroadcastBlock == 0 && !m_ClientLeft; }
    // The level the map server reports (shown as "LV").
    uint32_t GetPlayerLV() const { return m_PlayerLV; }
    void SetPlayerLV(uint32_t lv) { m_PlayerLV = lv; }
    // The data server's answer to a name check: the name asked about and the result.
    const std::string& GetNameCheckName() const { return m_NameCheckName; }
    int32_t GetNameCheckResult() const { return m_NameCheckResult; }
    void SetNameCheck(std::string name, int32_t result) {
        m_NameCheckName = std::move(name);
        m_NameCheckResult = result;
    }

private:
    static size_t Slot(EChangeMapValue which) { return static_cast<size_t>(which); }
    // The RunGate's engine has the client's connection but may not send to it.
    bool IsRunGateConnectionUnusable() const;
    void RecordSentPack(const void* data, int length) const;
    bool Push(uint8_t src, uint8_t dest, int dir, uint16_t playerIndex, uint8_t packType, const void* data, int length,
              uint32_t clientIndex = 0, uint32_t clientSerial = 0);
    // Addresses `packet` in this session's name and hands it to the send path.
    bool Pass(PacketPtr packet, uint8_t src, uint8_t dest, int dir, uint16_t playerIndex, uint8_t packType,
              uint32_t clientIndex = 0, uint32_t clientSerial = 0);
    bool ForwardToMapServerDirect(PacketPtr packet, uint8_t packType);

    bool m_InUse = false;
    // Touched by the scheduler thread only: plain queues, no lock.
    std::deque<tagChangeMapBuffData> m_ChangeMapBuff;
    std::deque<tagPlayerAnswerWait> m_AnswerWait;
    CMicroProcess* m_MicroProcess = nullptr;
    std::string m_AccID;
    tagDSAccount m_Account;
    MMORPGService* const m_MMORPGService;
    uint32_t m_MapID = 0;
    uint32_t m_PlayerID = 0;
    std::string m_Name;
    std::string m_StateText;
    std::string m_IP;
    std::string m_ChangeMapText;
    std::unique_ptr<tagServerMergeInfo> m_MergeInfo;
    bool m_RecordPack = false;
    bool m_LoginOK = false;
    bool m_LoggingOut = false;
    int32_t m_CanChangeResult = 0;
    std::string m_CanChangeText;
    std::string m_PlayerData;
    uint32_t m_DestMapID = 0;
    std::array<int32_t, cmvCount> m_ChangeMapValues{};
    std::string m_RemapPack;
    uint32_t m_SessionID = 0;
    int32_t m_RunGate = -1;
    uint32_t m_RunGateSerial = 0;
    int32_t m_MapServerIndex = -1;
    uint32_t m_MapServerSerial = 0;
    int32_t m_IndexInRunGate = -1;
    int32_t m_IndexInMapServer = -1;
    int32_t m_PoolIndex = -1;
    int32_t m_LoginQueuePos = 0;
    uint32_t m_LastKeepAlive = 0;
    int32_t m_ChangeMapStep = cmsNone;
    int32_t m_KickReason = 0;
    int32_t m_OnlineReturnCount = 0;
    uint32_t m_FirstOnlineReturn = 0;
    uint32_t m_LastActive = 0;
    bool m_WaitDataSave = false;
    bool m_ApexNotKick = false;
    uint32_t m_BroadcastBlock = 0;
    bool m_ClientLeft = false;
    bool m_SavedOut = false;
    uint32_t m_PlayerLV = 0;
    std::string m_NameCheckName;
    int32_t m_NameCheckResult = 0;
};

}  // namespace MMORPG
