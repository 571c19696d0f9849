/*
 * Holds one session's state and turns it into addressed packets for the client's RunGate, the map
 * server and the other cluster servers. Raw bytes are wrapped in a packet first, received packets
 * are re-addressed, and both meet in Pass, which stamps the session ID and route before the
 * service sends them; only the ask to a destination map server is addressed separately. The
 * change-map step steers map server traffic: from cmsCanChange on, packets are held in a buffer
 * that EndChangeMap or the next ordinary send empties in order. Answers for the flow take their
 * own queue and are delivered one per call while the micro-process waits. Reset has to run between
 * sessions, because routing, queues and flags all live in the slot.
 */
#include "players/PlayerObj.h"

#include <array>

#include "runtime/DateTimeValue.h"
#include "players/MMORPGService.h"
#include "records/tagDBServerLogRec.h"
#include "net/IPackRecorder.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "records/DataServerRecords.h"
#include "records/MapServerPlayerRecords.h"
#include "players/IMapRegistry.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"
#include "runtime/SafeFormat.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

namespace {
// Client commands of the messages a slot builds itself.
constexpr uint8_t kClientCmd = 1;
// Second byte of a client message, after kClientCmd; it tells the client which message follows.
constexpr uint8_t kKickNoticeSub = 4;
constexpr uint8_t kGamingNoticeSub = 9;
constexpr uint8_t kLoginQueuePosSub = 16;
constexpr uint8_t kOnlineReturnReplySub = 17;
constexpr uint8_t kKeepAliveSub = 19;
// Game server inner sub-type: delete the player's family.
constexpr uint8_t kDeleteFamilySub = 12;
// Data server log action of a kick notice.
constexpr uint16_t kKickNoticeLogAction = 106;
// PlayerIndex -1: a packet for a map server connection, not for a player on it.
constexpr uint16_t kToConnection = 0xFFFF;
// Packets to and from a watched player go to the user-defined recorder.
constexpr int kWatchRecorderID = 0;

// Packet lengths are int throughout the send calls, so the string's size_t is narrowed here in one
// place.
int Length(const std::string& bytes) { return static_cast<int>(bytes.size()); }
}  // namespace

// Reset runs after the member initialisers, so a new slot and a reused one start from the same
// state. The service may be null; Push and Pass then refuse to send.
PlayerObj::PlayerObj(MMORPGService* service) : m_MMORPGService(service) { Reset(); }

// Defined here because the header only forward-declares tagServerMergeInfo, and the unique_ptr
// that owns it needs the complete type to delete it.
PlayerObj::~PlayerObj() = default;

// ---- state and bookkeeping ------------------------------------------------------

void PlayerObj::Reset() {
    // The manager takes the player off its map's count before it resets the slot.
    m_InUse = false;
    m_AccID.clear();
    m_Name.clear();
    // Must come before m_SessionID and m_PlayerID are zeroed below, since SetStateText logs the
    // change under those two IDs.
    if (!m_StateText.empty()) SetStateText("");  // a new or already clean slot has no change to report
    m_IP.clear();
    m_ChangeMapText.clear();
    m_CanChangeText.clear();
    m_CanChangeResult = 0;
    // The slot's next player starts with nothing of this one, room included.
    GiveBackAbove(m_PlayerData, 0);
    GiveBackAbove(m_RemapPack, 0);
    // The test is needed for the call from the constructor, when no process is bound to the slot
    // yet.
    if (m_MicroProcess) m_MicroProcess->ReleaseStackOnNextSuspend();
    m_DestMapID = 0;
    m_ChangeMapValues.fill(0);
    m_MergeInfo.reset();
    m_Account.Zero();
    m_RecordPack = false;
    m_MapID = 0;
    m_PlayerID = 0;
    m_KickReason = 0;
    m_ChangeMapStep = cmsNone;
    m_LoginQueuePos = 0;
    m_LastKeepAlive = 0;
    m_OnlineReturnCount = 0;
    m_FirstOnlineReturn = 0;
    m_LastActive = 0;
    // Packets still held and answers still queued are dropped, not sent: they belong to the
    // session that ended and would otherwise reach the next player's map server or flow.
    m_ChangeMapBuff.clear();
    m_AnswerWait.clear();
    m_LoginOK = false;
    m_LoggingOut = false;
    m_SessionID = 0;
    // For connections and indexes -1 means none, as 0 is a valid index. IsFree tests
    // m_IndexInRunGate for it, and the forward routes refuse to send while m_IndexInRunGate or
    // m_MapServerIndex holds it.
    m_RunGate = -1;
    m_RunGateSerial = 0;
    m_MapServerIndex = -1;
    m_MapServerSerial = 0;
    m_IndexInRunGate = -1;
    m_IndexInMapServer = -1;
    m_WaitDataSave = false;
    m_ApexNotKick = false;
    m_BroadcastBlock = 0;
    m_ClientLeft = false;
    m_SavedOut = false;
    m_PlayerLV = 0;
    m_NameCheckName.clear();
    m_NameCheckResult = 0;
}

void PlayerObj::SetStateText(const std::string& text) {
    // Logged before the assignment, while m_StateText still holds the old text for the left side
    // of the arrow.
    Log4Vorn::Instance().LogWarn(static_cast<int32_t>(m_SessionID), static_cast<int32_t>(m_PlayerID),
                                 "Index = %d, playerID = %d, accid = %s, state : %s -> %s", m_PoolIndex, m_PlayerID, m_AccID,
                                 m_StateText, text);
    m_StateText = text;
}

void PlayerObj::SetMapID(uint32_t mapID) {
    // The map ID is kept even when the lookup below cannot be made; the routing then stays as it
    // was.
    m_MapID = mapID;
    if (!m_MMORPGService) {
        GetLog()->Warn("PlayerObj::SetMapID m_MMORPGService == NULL");
        return;
    }
    IMapRegistry* maps = m_MMORPGService->GetMapRegistry();
    // Index and serial are taken together so that they name the same connection. Without a
    // registry they become -1 and 0, and later sends to the map server are refused and logged.
    m_MapServerIndex = maps ? maps->GetMapIndexByMapID(mapID) : -1;
    m_MapServerSerial = maps ? maps->GetMapSerialByMapID(mapID) : 0;
    GetLog()->Info("PlayerObj::SetMapID MapServerIndex = %d", m_MapServerIndex);
}

// Frees merge data stored earlier; a null pointer just clears it. Like the destructor, this needs
// the complete type and so cannot be inline in the header.
void PlayerObj::SetMergeInfo(std::unique_ptr<tagServerMergeInfo> info) { m_MergeInfo = std::move(info); }

void PlayerObj::PushAnswer(int32_t action, int32_t errorInfo) {
    // Both values are cut to 16 bits: an errorInfo of -1 is queued as 65535, and 65536 as 0.
    m_AnswerWait.push_back({static_cast<uint16_t>(action), static_cast<uint16_t>(errorInfo)});
}

// Delivers at most one answer per call, because after an answer the flow may no longer be waiting.
// Every false return leaves the queue as it was, so the caller can try again on a later pass.
bool PlayerObj::ProcessPlayerAnswerWait() {
    if (m_AnswerWait.empty()) return false;
    if (!m_MicroProcess) {
        const tagPlayerAnswerWait* front = &m_AnswerWait.front();
        GetLog()->Warn(
            "SessionID =%d ,PlayerID = %d ,PlayerObj::ProcessPlayerAnswerWait curMicroProcess = NULL, playerIndex = %d, "
            "Action = %d",
            m_SessionID, m_PlayerID, m_PoolIndex, front ? front->Action : 0);
        return false;
    }
    if (m_MicroProcess->GetState() != psWaitFor) return false;
    // Copied and popped before the call, so whatever the call does to the queue, even clearing it
    // through Reset, can neither invalidate this answer nor deliver it twice.
    const tagPlayerAnswerWait answer = m_AnswerWait.front();
    m_AnswerWait.pop_front();
    m_MMORPGService->ServiceDoResponseAction(this, m_MicroProcess, answer.Action, answer.ErrorInfo);
    return true;
}

// ---- sending --------------------------------------------------------------------

bool PlayerObj::Push(uint8_t src, uint8_t dest, int dir, uint16_t playerIndex, uint8_t packType, const void* data,
                     int length, uint32_t clientIndex, uint32_t clientSerial) {
    // Pass checks this too; testing here saves copying the body into a packet that could not be
    // sent.
    if (!m_MMORPGService) return false;
    return Pass(MMORPGService::PacketWithBody(data, length), src, dest, dir, playerIndex, packType, clientIndex, clientSerial);
}

// Takes over the packet: on a false return from the check below it is freed with the parameter.
// The session ID always comes from the slot, so a forwarded packet loses the one it arrived with.
bool PlayerObj::Pass(PacketPtr packet, uint8_t src, uint8_t dest, int dir, uint16_t playerIndex, uint8_t packType,
                     uint32_t clientIndex, uint32_t clientSerial) {
    if (!m_MMORPGService || !packet) return false;
    MMORPGService::Address(*packet, src, dest, dir, playerIndex, m_SessionID, packType, clientIndex, clientSerial);
    // release() ends this object's ownership, so the packet must not be touched after this call.
    return m_MMORPGService->PushSend(packet.release());
}

// True only when the engine knows the connection and reports it invalid. With no service, no
// RunGate or no such client the answer is false, and the caller's later checks decide.
bool PlayerObj::IsRunGateConnectionUnusable() const {
    if (!m_MMORPGService || m_RunGate < 0) return false;
    const IQZNetClient* client =
        m_MMORPGService->GetServerCore().GetRunGateCore().Engine().GetClient(static_cast<uint32_t>(m_RunGate));
    return client && !client->IsValid();
}

void PlayerObj::RecordSentPack(const void* data, int length) const {
    // Also keeps a negative length from turning into a huge size_t in the cast below.
    if (length <= 0) return;
    if (IPackRecorder* recorder = FindPackRecorder(kWatchRecorderID))
        recorder->RecordRecv(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
}

bool PlayerObj::SendRunGatePack(const void* data, int length, uint8_t packType, uint8_t /*tag: no wire field carries it*/) {
    return ForwardToRunGate(MMORPGService::PacketWithBody(data, length), packType);
}

bool PlayerObj::ForwardToRunGate(PacketPtr packet, uint8_t packType) {
    if (!packet) return false;
    // Recorded before the checks below, so the recorder also sees packets that are then refused.
    if (m_RecordPack) RecordSentPack(packet->GetData(), packet->GetLength());
    if (IsRunGateConnectionUnusable()) return false;
    if (m_IndexInRunGate == -1) {
        GetLog()->Warn("PlayerObj::SendRunGatePack packType = %d ,IndexInRunGate == -1", packType);
        return false;
    }
    // The serial travels with the RunGate index, so a packet meant for a connection that has gone
    // can be told from one for its successor on the same slot.
    return Pass(std::move(packet), stBalanceServer, stRunGate, BALANCESERVER_TO_RUNGATE,
                static_cast<uint16_t>(m_IndexInRunGate), packType, static_cast<uint32_t>(m_RunGate), m_RunGateSerial);
}

bool PlayerObj::SendMapServerPack(const void* data, int length, uint8_t packType) {
    return ForwardToMapServer(MMORPGService::PacketWithBody(data, length), packType);
}

bool PlayerObj::ForwardToMapServer(PacketPtr packet, uint8_t packType) {
    if (!packet) return false;
    // Steps 2 and 3 hold the packet back, while at cmsRequest (1) it still goes to the source map
    // server. The hold buffer copies the body, so the packet itself is freed on return.
    if (m_ChangeMapStep >= cmsCanChange) return PushSendMapServerPack(packet->GetData(), packet->GetLength(), packType);
    // Packets held earlier must leave before this one, or the map server would get them out of
    // order. The flush uses the direct route and so cannot come back here.
    if (GetChangeMapBuffQueueCount() > 0) FlushChangeMapBuff();
    return ForwardToMapServerDirect(std::move(packet), packType);
}

bool PlayerObj::SendMapServerPackDirect(const void* data, int length, uint8_t packType) {
    return ForwardToMapServerDirect(MMORPGService::PacketWithBody(data, length), packType);
}

bool PlayerObj::ForwardToMapServerDirect(PacketPtr packet, uint8_t packType) {
    if (!packet) return false;
    // The whole packet is dumped to the log because it is lost here; a negative length is dumped
    // as empty.
    if (m_MapServerIndex == -1) {
        const int length = packet->GetLength();
        GetLog()->Warn("PlayerObj::SendMapServerPackDirect SessionID = 0x%x, poolIndex = %d, pack = %s", m_SessionID,
                       m_PoolIndex, HexDump(packet->GetData(), length > 0 ? static_cast<size_t>(length) : 0));
        return false;
    }
    // While the player has no index on the map server, m_IndexInMapServer is -1 and the cast makes
    // it 0xFFFF, the same value as kToConnection.
    return Pass(std::move(packet), stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER,
                static_cast<uint16_t>(m_IndexInMapServer), packType, static_cast<uint32_t>(m_MapServerIndex),
                m_MapServerSerial);
}

bool PlayerObj::SendToGameServer(const void* data, int length, uint8_t packType) {
    // Player index 0 and the default client index and serial of 0 are used for the cluster
    // servers; the session ID stamped by Pass is what ties the packet to this player.
    return Push(stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, 0, packType, data, length);
}

bool PlayerObj::ForwardToGameServer(PacketPtr packet, uint8_t packType) {
    // Needs no null check of its own, as Pass refuses a null packet.
    return Pass(std::move(packet), stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, 0, packType);
}

bool PlayerObj::SendToDataServer(const void* data, int length, uint8_t packType) {
    return Push(stBalanceServer, stDataServer, BALANCESERVER_TO_DATASERVER, 0, packType, data, length);
}

// The source type is a parameter because SendRunGateKickToLoginServer speaks in the RunGate's
// name, with stRunGate instead of stBalanceServer.
bool PlayerObj::SendToLoginServer(uint8_t srcServerType, const void* data, int length, uint8_t packType) {
    return Push(srcServerType, stLoginServer, BALANCESERVER_TO_LOGINSERVER, 0, packType, data, length);
}

bool PlayerObj::SendToInterfaceServer(const void* data, int length) {
    // The destination type is the login server's here too; only the direction,
    // BALANCESERVER_TO_INTERFACESERVER, sets this route apart from SendToLoginServer.
    return Push(stBalanceServer, stLoginServer, BALANCESERVER_TO_INTERFACESERVER, 0, atInner, data, length);
}

// ---- client messages ------------------------------------------------------------

bool PlayerObj::SendKickNotice(uint8_t reason, uint8_t packType, uint8_t tag) {
    // Both kick messages share these three bytes and differ in packType: atNormal passes the
    // reason to the client, atKickOutPlayer makes the RunGate drop it.
    const uint8_t notice[] = {kClientCmd, kKickNoticeSub, reason};
    return SendRunGatePack(notice, sizeof notice, packType, tag);
}

bool PlayerObj::SendKeepAlive() {
    const uint8_t message[] = {kClientCmd, kKeepAliveSub, 0};
    return SendRunGatePack(message, sizeof message, atNormal, 0);
}

bool PlayerObj::SendOnlineReturnReply() {
    const uint8_t message[] = {kClientCmd, kOnlineReturnReplySub, 0};
    return SendRunGatePack(message, sizeof message, atNormal, 0);
}

bool PlayerObj::SendGamingNotice() {
    const uint8_t message[] = {kClientCmd, kGamingNoticeSub, 0};
    return SendRunGatePack(message, sizeof message, atNormal, 0);
}

bool PlayerObj::SendLoginQueuePos() {
    if (m_LoginQueuePos == 0) return false;
    // Exactly filled: one byte command, one byte sub-type and a four-byte position, so pos ends at
    // 6.
    std::array<uint8_t, 6> message{};
    size_t pos = 0;
    WriteByte(message.data(), pos, kClientCmd);
    WriteByte(message.data(), pos, kLoginQueuePosSub);
    WriteDWord(message.data(), pos, static_cast<uint32_t>(m_LoginQueuePos));
    return SendRunGatePack(message.data(), static_cast<int>(pos), atNormal, 0);
}

// ---- kicks ----------------------------------------------------------------------

void PlayerObj::Kick(uint8_t reason) {
    GetLog()->Warn("PlayerObj::Kick, playerid = %d, accid = %s, reason = %d", m_PlayerID, m_AccID, reason);
    CountKick(reason);
    // This is only a request: nothing in the slot changes, and the session goes on until its end
    // is handled elsewhere. The slot is named by pool index, and Pass adds the session ID.
    tagKickOutPlayer request;
    request.Reason = reason;
    request.PlayerIndex = static_cast<uint32_t>(m_PoolIndex);
    const auto bytes = request.GetBuffer();
    SendToLoginServer(stBalanceServer, bytes.data(), static_cast<int>(bytes.size()), atKickOutPlayer);
}

void PlayerObj::CountKick(uint8_t reason) {
    // The slot may exist without a service, which then has no counters to raise.
    if (m_MMORPGService) m_MMORPGService->GetPlayerCounters().AddKick(reason);
}

void PlayerObj::SendToRunGateKickOutPlayerNotify(uint8_t reason) {
    GetLog()->Warn(
        "PlayerObj::SendToRunGateKickOutPlayerNotify id = %d, name = %s, accid = %s, index = %d, sessionID = 0x%x "
        "errorInfo = %d",
        m_PlayerID, m_Name, m_AccID, m_PoolIndex, m_SessionID, reason);
    // Logged first and regardless of whether the notice can reach the client. The number printed
    // as GameServerIndex is the slot's pool index.
    SendToDataServerLog(kKickNoticeLogAction, 0, reason,
                        SafeFormat("reason = %d, GameServerIndex = %d Accid = %s", reason, m_PoolIndex, m_AccID));
    SendKickNotice(reason, atNormal, 0);
}

void PlayerObj::SendToRunGateKickOutPlayer(uint8_t reason) {
    GetLog()->Warn("PlayerObj::SendToRunGateKickOutPlayer id = %d, name = %s, accid = %s, index = %d, sessionID = 0x%x",
                   m_PlayerID, m_Name, m_AccID, m_PoolIndex, m_SessionID);
    SendKickNotice(reason, atKickOutPlayer, 1);
    // The RunGate drops the client on this and may give its index to the next one.
    SetClientLeft();
}

void PlayerObj::SendRunGateKickToLoginServer() {
    tagRunGateKickOutPlayer notice;
    notice.PlayerIndex = static_cast<uint32_t>(m_PoolIndex);
    const auto bytes = notice.GetBuffer();
    SendToLoginServer(stRunGate, bytes.data(), static_cast<int>(bytes.size()), atKickOutPlayer);
}

// ---- other messages -------------------------------------------------------------

bool PlayerObj::SendToDataServerSave() {
    // An empty save would carry no player, so it is refused. Otherwise the bytes last given to
    // SetPlayerData go out unchanged, which means they must already be in the form the data server
    // reads.
    if (m_PlayerData.empty()) {
        GetLog()->Info("PlayerObj::SendToDataServerSave, Unknown Error!");
        return false;
    }
    return SendToDataServer(m_PlayerData.data(), Length(m_PlayerData), atInner);
}

bool PlayerObj::SendToDataServerLog(uint16_t action, uint32_t value1, uint32_t value2, const std::string& text) {
    tagDBServerLogRec record;
    record.Type = tagDBServerLogRec::kToDataServer;
    record.LogType = action;
    record.LogTime = LocalDateTimeNow();
    // The record keeps only the low 16 bits of the map ID: map 65537 would be logged as 1.
    record.MapID = static_cast<uint16_t>(m_MapID);
    record.PlayerID = m_PlayerID;
    record.Value1 = value1;
    record.Value2 = value2;
    record.Msg = text;
    const auto bytes = record.GetBuffer();
    return SendToDataServer(bytes.data(), static_cast<int>(bytes.size()), atInner);
}

bool PlayerObj::SendMapServerLogin() {
    tagMapServerPlayerLogin login;
    login.PlayerIndex = static_cast<uint32_t>(m_PoolIndex);
    login.SessionID = m_SessionID;
    login.SetIP(m_IP);
    login.PlayerData = m_PlayerData;
    // The length is given explicitly so that zero bytes inside the account record are copied too,
    // instead of ending the string early.
    login.Account.assign(reinterpret_cast<const char*>(m_Account.GetBuffer().data()), tagDSAccount::kSize);
    login.MapID = m_MapID;
    const auto bytes = login.GetBuffer();
    // Takes the ordinary route, so a login sent at cmsCanChange or later is held back with the
    // other packets until the change of map ends.
    return SendMapServerPack(bytes.data(), static_cast<int>(bytes.size()), atPlayerLogin);
}

bool PlayerObj::SendToGameServerDeleteFamily(uint32_t playerID) {
    GetLog()->Info("PlayerObj::SendToGameServerDeleteFamily playerID = %d", playerID);
    // One byte for the sub-type and four for the player ID.
    std::array<uint8_t, 5> payload{};
    size_t pos = 0;
    WriteByte(payload.data(), pos, kDeleteFamilySub);
    WriteDWord(payload.data(), pos, playerID);
    return SendToGameServer(payload.data(), static_cast<int>(pos), atInner);
}

// ---- change of map --------------------------------------------------------------

bool PlayerObj::SendToMapServerChangeMapAsk() {
    IMapRegistry* maps = m_MMORPGService ? m_MMORPGService->GetMapRegistry() : nullptr;
    // Looked up from the destination map, because m_MapServerIndex still names the source map
    // server until the remap arrives. That is also why the ask below does not go through Pass.
    const int32_t destIndex = maps ? maps->GetMapIndexByMapID(m_DestMapID) : -1;
    if (destIndex < 0) {  // the flow chose a registered destination; it went away since
        GetLog()->Warn("PlayerObj::SendToMapServerChangeMapAsk no map server for DestMapID = %d", m_DestMapID);
        return false;
    }
    tagBMChangeMapAsk ask;
    ask.PlayerID = m_PlayerID;
    ask.DestMapID = m_DestMapID;
    ask.ValueB = static_cast<uint32_t>(GetChangeMapValue(cmvB));
    ask.ValueC = static_cast<uint32_t>(GetChangeMapValue(cmvC));
    ask.ValueE = static_cast<uint8_t>(GetChangeMapValue(cmvE));
    ask.ValueI = static_cast<uint8_t>(GetChangeMapValue(cmvI));
    ask.ValueF = static_cast<uint32_t>(GetChangeMapValue(cmvF));
    ask.ValueG = static_cast<uint8_t>(GetChangeMapValue(cmvG));
    ask.ValueH = static_cast<uint32_t>(GetChangeMapValue(cmvH));
    ask.Text = m_ChangeMapText;
    const auto bytes = ask.GetBuffer();
    // The ask is for the destination's connection, not for a player on it.
    return m_MMORPGService->PushSend(MMORPGService::MakePacket(stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER,
                                                               kToConnection, 0, atInner, bytes.data(),
                                                               static_cast<int>(bytes.size()),
                                                               static_cast<uint32_t>(destIndex),
                                                               maps->GetMapSerialByMapID(m_DestMapID)));
}

bool PlayerObj::SendToMapServerCanChangeMap(uint8_t result) {
    // Destination 0 means that no change of map is under way, so there is nothing to answer.
    if (m_DestMapID == 0) {
        GetLog()->Warn("layerObj::SendToMapServerCanChangeMap m_DestMapID == %d", m_DestMapID);
        return false;
    }
    tagBMCanChangeMap answer;
    answer.Result = result;
    answer.DestMapID = m_DestMapID;
    answer.ValueB = static_cast<uint32_t>(GetChangeMapValue(cmvB));
    answer.ValueC = static_cast<uint32_t>(GetChangeMapValue(cmvC));
    answer.ValueD = static_cast<uint8_t>(GetChangeMapValue(cmvD));
    answer.ValueE = static_cast<uint8_t>(GetChangeMapValue(cmvE));
    answer.Text = m_CanChangeText;
    const auto bytes = answer.GetBuffer();
    // Sent direct, because from cmsCanChange on SendMapServerPack would put the answer into the
    // hold buffer and the source map server would not get it until the change ended.
    return SendMapServerPackDirect(bytes.data(), static_cast<int>(bytes.size()), atInner);
}

bool PlayerObj::SendToMapServerStartChangeMap() {
    // The remap may only go out once it has arrived and the slot points to the destination. None
    // of the false returns here changes the step or the stored packet, so ending the change is
    // left to the caller.
    if (m_ChangeMapStep != cmsChangeMap) {
        GetLog()->Warn(
            "PlayerObj::SendToMapServerStartChangeMap,SessionID = %d, playerID = %d, this->GetChaningMapStep(%d) != "
            "cmsChangeMap(%d)",
            m_SessionID, m_PlayerID, m_ChangeMapStep, static_cast<int32_t>(cmsChangeMap));
        return false;
    }
    if (m_RemapPack.empty()) {
        GetLog()->Warn("PlayerObj::SendToMapServerStartChangeMap ChangMapPack is Empty, SessionID = %d, playerID = %d",
                       m_SessionID, m_PlayerID);
        return false;
    }
    tagMGPlayerRemap remap;
    // Decoded only for the checks below; the destination gets the stored bytes as they came.
    remap.ReadFromBuffer(m_RemapPack.data(), m_RemapPack.size());
    const uint32_t destMapID = remap.DestMapID;
    // Catches a remap that belongs to another request than the one this slot is carrying out.
    if (destMapID != m_DestMapID) {
        GetLog()->Warn("SessionID = %d, PlayerID = %d Change Map Error : Step = %d reMap.DestMapID(%d) != this->GetDestMapID(%d)",
                       m_SessionID, m_PlayerID, m_ChangeMapStep, destMapID, m_DestMapID);
        return false;
    }
    // A remap for a different player is refused as well, without a log line.
    if (remap.PlayerID != m_PlayerID) return false;
    // The map server index was switched to the destination with the remap.
    return SendMapServerPackDirect(m_RemapPack.data(), Length(m_RemapPack), atInner);
}


bool PlayerObj::PushSendMapServerPack(const void* data, int length, uint8_t packType) {
    // "At most 1000 held" is checked before the append, so the buffer can reach 1001.
    if (GetChangeMapBuffQueueCount() > MAX_CHANGE_MAP_QUEUE_COUNT) {
        GetLog()->Warn("PlayerObj::SendMapServerPack GetChangeMapBuffQueueCount() > MAX_CHANGE_MAP_QUEUE_COUNT");
        return false;
    }
    tagChangeMapBuffData& held = m_ChangeMapBuff.emplace_back();
    held.PackType = packType;
    // Copied, since the caller's bytes do not outlive the call. A packet without a body is still
    // held, with empty Data, so its type is delivered in its turn.
    if (length > 0) held.Data.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    GetLog()->Warn("%d PlayerObj::PushSendMapServerPack, Changing map, buffering...", m_PlayerID);
    return true;
}

void PlayerObj::FlushChangeMapBuff() {
    while (!m_ChangeMapBuff.empty()) {
        // Moved out and popped before the send, so the loop ends even when sends fail. A packet
        // that cannot be sent is not put back: with no map server it is logged and lost.
        const tagChangeMapBuffData held = std::move(m_ChangeMapBuff.front());
        m_ChangeMapBuff.pop_front();
        SendMapServerPackDirect(held.Data.data(), Length(held.Data), static_cast<uint8_t>(held.PackType));
    }
}

void PlayerObj::EndChangeMap() {
    // From here on ordinary sends go straight through again.
    m_ChangeMapStep = cmsNone;
    m_DestMapID = 0;
    for (EChangeMapValue which : {cmvA, cmvB, cmvC, cmvD, cmvE}) SetChangeMapValue(which, 0);
    GiveBackAbove(m_RemapPack, 0);  // a move's remap packet is not needed again
    m_ChangeMapText.clear();
    // The packets go to the map server the slot names now: the destination if the player moved,
    // the source if the connection was never switched.
    FlushChangeMapBuff();
    Log4Vorn::Instance().LogWarn(static_cast<int32_t>(m_SessionID), static_cast<int32_t>(m_PlayerID), "%d 结束切换地图",
                                 m_PlayerID);
}

// ---- online check ---------------------------------------------------------------

void PlayerObj::OnOnlineReturn() {
    ++m_OnlineReturnCount;
    SendOnlineReturnReply();
    // 0 stands for not yet set, so later answers raise the count but leave the time of the first
    // one alone.
    if (m_FirstOnlineReturn == 0) m_FirstOnlineReturn = GetTickMs();
}

void PlayerObj::ResetOnlineCheck() {
    m_OnlineReturnCount = 0;
    // Set to the current time and not to 0, so the count is measured from the reset. After a reset
    // at tick 5000, an answer at 6000 makes the count 1 and leaves the time at 5000.
    m_FirstOnlineReturn = GetTickMs();
}

}  // namespace MMORPG
