/*
 * Routes packets from the center gate link by source server type: peer traffic is moved on to the
 * installed peer service, while link notices and login server packets are handled here through
 * borrowed pointers. A connect notice marks the service prepared and sends this line's
 * registrations back over the link; a disconnect notice clears that mark and ends the sessions.
 * For players the order matters: a player login names a slot by pool index and binds a SessionID
 * to it, and the packets that follow find the player by that SessionID. Their payloads then go to
 * the player's RunGate or map server, change the player's indexed identity, or queue a response
 * action.
 */
#include "peers/CenterGateServerService.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "core/PlayerActions.h"
#include "net/tagConnectOk.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "records/CenterGateRecords.h"
#include "players/IMapRegistry.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "records/PlayerRecords.h"
#include "runtime/CleanText.h"
#include "runtime/LocalAddress.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {

namespace {

// Log prefix for the handlers called from OnLoginServerPack; their lines name the dispatcher, not
// the handler that wrote them.
constexpr const char* kLoginPackWhere = "CenterGateServerService::OnLoginServerPack";

// Inner sub-types 6 to 9 are renumbered for the map server.
uint8_t MapServerInnerType(uint8_t loginInnerType) {
    // Indexed by the distance from litToMapServerFirst, so 8 gives index 2 and becomes 11. The
    // argument must be 6 to 9; OnLoginServerInnerPack tests that range before it forwards.
    static constexpr uint8_t kRenumbered[] = {4, 5, 11, 12};
    return kRenumbered[loginInnerType - CenterGateServerService::litToMapServerFirst];
}

// The account name is the first text of the account record; it keeps its
// terminator, so a 65-byte name is cut to 64 rather than run into the next field.
void SetAccountName(tagDSAccount& account, const std::string& name) {
    // Clearing the whole field first supplies the terminator and removes the tail of a longer
    // earlier name: after "abcdef", storing "xy" leaves no "cdef" behind.
    std::memset(account.AccName, 0, sizeof account.AccName);
    std::memcpy(account.AccName, name.data(), std::min(name.size(), sizeof account.AccName - 1));
}

}  // namespace

CenterGateServerService::CenterGateServerService(MMORPGService* service) : BaseService(service) {}

// ---- dispatch by source server type ---------------------------------------------

const std::array<CenterGateServerService::SourceRoute, stMax + 1>& CenterGateServerService::Routes() {
    // The lambda runs once, on the first call, and the table is constant from then on. Source
    // types without a line here keep a null handler and the peer value Count, which ProcessPack
    // reports as not registered.
    static const std::array<SourceRoute, stMax + 1> routes = [] {
        std::array<SourceRoute, stMax + 1> r{};
        r[stDataServer].peer = EPeerService::DataServer;
        r[stCenterGateServer].handler = &CenterGateServerService::OnCenterGatePack;
        r[stGameServer].peer = EPeerService::GameServer;
        r[stLoginServer].handler = &CenterGateServerService::OnLoginServerPack;
        // This handler returns false, so such a packet is warned about as not processed instead of
        // not registered.
        r[stBalanceServer].handler = &CenterGateServerService::OnOwnTypePack;  // our own type never comes back to us
        r[stMapServer].peer = EPeerService::MapServer;
        r[stRunGate].peer = EPeerService::RunGate;
        return r;
    }();
    return routes;
}

void CenterGateServerService::ProcessPack(PacketPtr packet) {
    const int src = packet->GetSrcServerType();
    // stMax itself is a valid index because the table has stMax + 1 entries. The test has to stand
    // before the table is indexed.
    if (src > stMax) return;  // outside the table: not even worth a line
    const SourceRoute& route = Routes()[src];
    // Count means that the route names no peer. The packet is moved away in this branch, so
    // nothing after it may use the packet.
    if (route.peer != EPeerService::Count) {
        ToPeerService(route.peer, std::move(packet));
        return;
    }
    if (!route.handler) {
        GetLog()->Warn("Handler of SrcServerType:%d not registered!", src);
        return;
    }
    // The handler only borrows the packet. It is still held here afterwards, which is why its type
    // can be read for the warning.
    if (!(this->*route.handler)(packet.get()))
        GetLog()->Warn("Pack of SrcServerType:%d Type:%d not processed!", src, packet->GetType());
}

// A peer type whose service is not installed has no handler: logged and dropped.
void CenterGateServerService::ToPeerService(EPeerService which, PacketPtr packet) {
    // The route table stores just the enum value; the service itself is looked up for each packet.
    BaseService* service = m_Service->GetPeerService(which);
    if (!service) {
        GetLog()->Warn("Handler of SrcServerType:%d not registered!", packet->GetSrcServerType());
        return;
    }
    service->ProcessPack(std::move(packet));
}

// ---- the center gate's own packets ------------------------------------------------

bool CenterGateServerService::OnCenterGatePack(MMORPGPacket* packet) {
    switch (packet->GetType()) {
        case atDisconnect: OnCenterGateDisconnect(); return true;
        // A heartbeat needs no action, but it counts as processed so that it causes no warning.
        case atHeart: return true;
        case atConnectResult: OnConnect(packet); return true;
        default:
            // Returning false makes ProcessPack add its own line with the source type, so an
            // unknown type appears twice in the log.
            GetLog()->Warn("pack type:%d not processed!", packet->GetType());
            return false;
    }
}

// Without the center gate no player can be served: the maps are dropped (they
// register again) and every session ends.
void CenterGateServerService::OnCenterGateDisconnect() {
    // Cleared before the teardown below begins; OnConnect sets it again when the link is back.
    SetPrepared(false);
    m_Service->GetServerCore().GetMapServerCore().CloseAllOnline();
    // The map registry is optional. Without one there is nothing to clear, and the sessions are
    // ended all the same.
    if (IMapRegistry* maps = m_Service->GetMapRegistry()) maps->ClearAllMaps();
    m_Service->GetPlayerManager().DisconnectAll(ET_CENTER_GATE_SERVER_DISCONNECT);
}

void CenterGateServerService::OnConnect(MMORPGPacket* packet) {
    SetPrepared(true);
    GetLog()->Info("CenterGateServerService::OnConnect() Connect CenterGateServer OK!");
    // Result decides only about the pool announcement. With 0 just the two line registrations
    // below go out; with any other value the pool size goes first.
    tagConnectOk connectOk;
    connectOk.ReadFromBuffer(packet->GetData(), static_cast<size_t>(packet->GetLength()), static_cast<size_t>(packet->GetLength()));
    // Only the first connection of the process announces the pool; after a
    // reconnect the game server still knows it.
    if (connectOk.Result != 0) SendGameServerInitPlayerPool(m_Service->GetPlayerManager().GetPoolSize());
    // Read once, so the game server and the login server are given the same line number. Both
    // registrations are repeated on each connect notice, whatever Result says.
    const int32_t lineNO = m_Service->GetLineIndex();
    SendGameServerRegisterLineNO(lineNO);
    SendLoginServerRegisterLineNO(lineNO);
}

// ---- registrations ---------------------------------------------------------------

void CenterGateServerService::SendGameServerInitPlayerPool(int32_t poolSize) {
    tagGameServerInitPlayerPool record;
    record.PoolSize = static_cast<uint32_t>(poolSize);
    const auto bytes = record.GetBuffer();
    SendToCenterGate(stGameServer, BALANCESERVER_TO_GAMESERVER, bytes.data(), static_cast<int>(bytes.size()));
    GetLog()->Info("CenterGateServerService::SendGameServerInitPlayerPool:PoolSize = %d", poolSize);
}

void CenterGateServerService::SendGameServerRegisterLineNO(int32_t lineNO) {
    tagGameServerRegisterLineNO record;
    record.LineNO = lineNO;
    // The HostAddress field is filled with the machine's MAC address, not with a network address.
    SetHostAddressText(record.HostAddress, GetLocalMacAddress());
    const auto bytes = record.GetBuffer();
    SendToCenterGate(stGameServer, BALANCESERVER_TO_GAMESERVER, bytes.data(), static_cast<int>(bytes.size()));
    GetLog()->Info("CenterGateServerService::SendGameServerRegisterLineNO:LineNo = %d", lineNO);
}

// Twin of the game server registration, with its own record type, destination and direction. Both
// carry the same line number and address, so a change to the contents of one should be checked
// against the other.
void CenterGateServerService::SendLoginServerRegisterLineNO(int32_t lineNO) {
    tagLoginServerRegisterLineNO record;
    record.LineNO = lineNO;
    SetHostAddressText(record.HostAddress, GetLocalMacAddress());
    const auto bytes = record.GetBuffer();
    SendToCenterGate(stLoginServer, BALANCESERVER_TO_LOGINSERVER, bytes.data(), static_cast<int>(bytes.size()));
    GetLog()->Info("CenterGateServerService::SendLoginServerRegisterLineNO:LineNo = %d", lineNO);
}

void CenterGateServerService::SendToCenterGate(uint8_t destServerType, int dir, const void* data, int length) {
    MMORPGPacket* packet = MMORPGService::MakePacket(stBalanceServer, destServerType, dir, 0, 0, atInner, data, length);
    // When MakePacket yields null nothing is sent, and the caller is not told. The Info lines of
    // the senders therefore record that a registration was attempted, not that it was delivered.
    if (packet) m_Service->GetServerCore().PushToCenterGate(packet);
}

// ---- login server ----------------------------------------------------------------

bool CenterGateServerService::OnLoginServerPack(MMORPGPacket* packet) {
    // True means that the pack type is known, not that the work succeeded: the void handlers log a
    // missing player themselves. Only inner packets pass on a result of their own.
    switch (packet->GetType()) {
        case atNormal:
        case kClientPackType: OnClientPack(packet); return true;
        case atInner: return OnLoginServerInnerPack(packet);
        case atKickOutPlayer: OnKickOutPlayer(packet); return true;
        case atPlayerLogin: OnPlayerLogin(packet); return true;
        // Unlike the loss of the center gate, this ends the sessions but leaves the maps
        // registered and the service prepared.
        case atDisconnect: m_Service->GetPlayerManager().DisconnectAll(ET_LOGINSERVER_DISCONNECT); return true;
        case atWorldLogic: OnWorldLogic(packet); return true;
        case atMapServerPlayerLogin: OnMapServerPlayerLogin(packet); return true;
        case atMapServerSaveOut: OnMapServerSaveOut(packet); return true;
        case kMapServerPackType: OnMapServerPack(packet); return true;
        default:
            GetLog()->Warn("CenterGateServerService::OnLoginServerPack SessionID = 0, PackType = %d not processed!",
                           packet->GetType());
            return false;
    }
}

void CenterGateServerService::OnClientPack(MMORPGPacket* packet) {
    if (PlayerObj* player = FindBySessionID(packet)) {
        // The pack type is passed through unchanged, so atNormal and kClientPackType stay distinct
        // on the way to the client.
        player->SendRunGatePack(packet->GetData(), packet->GetLength(), packet->GetType(), 0);
        return;
    }
    // The hex dump is built only after a failed look-up, so forwarded packets do not pay for it.
    const auto frame = packet->GetSendData();
    GetLog()->Warn("CenterGateServerService::OnLoginServerPack Player not found:SessionID = 0x%08x PackData:%s",
                   packet->SessionID(), HexDump(frame.data(), frame.size()));
}

void CenterGateServerService::OnKickOutPlayer(MMORPGPacket* packet) {
    tagLoginServerKick kick;
    const auto length = static_cast<size_t>(packet->GetLength());
    kick.ReadFromBuffer(packet->GetData(), length, length);  // another size leaves it zero
    const uint32_t poolIndex = kick.PlayerIndex;  // a packed field is never bound to a reference
    // A nonzero SessionID decides alone. If it matches no player, the slot index is not tried as a
    // fallback, because the slot may by now belong to someone else. The index counts only when the
    // SessionID is 0.
    PlayerObj* player = packet->SessionID() != 0 ? FindBySessionID(packet) : FindInUseByIndex(poolIndex);
    if (!player) {
        GetLog()->Warn("%s atKickOutPlayer player not found!SessionID = 0x%x, playerIndex = %d", kLoginPackWhere,
                       packet->SessionID(), poolIndex);
        return;
    }
    GetLog()->Info("LoginServer Kick %s %d", player->GetAccID(), player->GetPlayerID());
    // The reason is stored before the action is queued, so it is already on the player when the
    // action runs. The kick itself is left to that action.
    player->SetKickReason(kick.Reason);
    m_Service->ServiceDoResponseActionInQueue(player, paErrorNotice, ET_LOGINSERVER_KICK);
}

void CenterGateServerService::OnPlayerLogin(MMORPGPacket* packet) {
    tagGameServerPlayerLogin login;
    const auto length = static_cast<size_t>(packet->GetLength());
    login.ReadFromBuffer(packet->GetData(), length, length);  // a longer payload is logged, its first bytes used
    // A payload too short to name a slot would otherwise name slot 0.
    const uint32_t poolIndex = login.PlayerIndex;
    // The slot must already be in use: this packet attaches a SessionID to an existing player and
    // does not create one.
    PlayerObj* player = length >= sizeof login ? FindInUseByIndex(poolIndex) : nullptr;
    if (!player) {
        GetLog()->Warn("CenterGateServerService::OnLoginServerPack atPlayerLogin index = %d Player not found!", poolIndex);
        return;
    }
    // The order matters: the index call receives only the player, so the new SessionID must be on
    // it first. Without the index entry FindBySessionID would not find this player for later
    // packets.
    player->SetSessionID(packet->SessionID());
    m_Service->GetPlayerManager().MakePlayerSessionIDIndex(player);
    player->SetStateText("SessionID Registered, Wait For Login OK");
    // The RunGate learns which slot serves its client.
    uint8_t body[4];
    size_t pos = 0;
    WriteDWord(body, pos, static_cast<uint32_t>(player->GetPoolIndex()));
    player->SendRunGatePack(body, sizeof body, atPlayerLogin, 0);
}

// Only the session that is still the player's may reach its map server.
void CenterGateServerService::OnWorldLogic(MMORPGPacket* packet) {
    const uint32_t sessionID = packet->SessionID();
    PlayerObj* player = FindBySessionID(packet);
    if (!player) {
        Log4Vorn::Instance().LogWarn(0, static_cast<int32_t>(sessionID),
                                     "CenterGateServerService::OnLoginServerPack, Player Not Created, sID = %d, pIndex = %d",
                                     sessionID, packet->GetPlayerIndex());
        return;
    }
    // The index entry and the player's own SessionID are separate values, and both must agree. If
    // the entry for 100 led to a player whose session is now 200, a packet for 100 would be
    // dropped here.
    if (player->GetSessionID() != sessionID) {
        Log4Vorn::Instance().LogWarn(
            0, static_cast<int32_t>(sessionID),
            "CenterGateServerService::OnLoginServerPack, curPlayer->GetSessionID()(%d) != packet->SessionID()(%d)",
            player->GetSessionID(), sessionID);
        return;
    }
    packet->SetPackDir(LOGINSERVER_TO_MAPSERVER);
    player->SendMapServerPack(packet->GetData(), packet->GetLength(), atWorldLogic);
}

void CenterGateServerService::OnMapServerPlayerLogin(MMORPGPacket* packet) {
    // Parsed only to learn the MapID. What goes to the map server is the payload as received, not
    // this record written out again.
    tagMapServerPlayerLogin login;
    login.ReadFromBuffer(packet->GetData(), 0, static_cast<size_t>(packet->GetLength()));
    PlayerObj* player = FindBySessionID(packet);
    if (!player) {
        GetLog()->Warn("%s atMapServerPlayerLogin player not found!SessionID = 0x%x", kLoginPackWhere, packet->SessionID());
        return;
    }
    GetLog()->Info("atMapServerPlayerLogin SessionID=%x MapID=%d Index:%d", packet->SessionID(), login.MapID,
                   player->GetPoolIndex());
    player->SetMapID(login.MapID);
    // A new map login clears the mark that OnMapServerSaveOut sets, so an earlier save-out does
    // not carry over to the new map.
    player->SetSavedOut(false);
    // The type changes on the way: atMapServerPlayerLogin comes in, and the map server receives
    // atPlayerLogin.
    player->SendMapServerPack(packet->GetData(), packet->GetLength(), atPlayerLogin);
}

// The map server saves the player and lets it go.
void CenterGateServerService::OnMapServerSaveOut(MMORPGPacket* packet) {
    PlayerObj* player = FindBySessionID(packet);
    if (!player) {
        GetLog()->Warn("CenterGateServerService::OnLoginServerPack atMapServerSaveOut SessionID = 0x%x", packet->SessionID());
        return;
    }
    // Written at Warn level on the normal path too; the PlayerID in this line tells it apart from
    // the one for a missing player.
    GetLog()->Warn("CenterGateServerService::OnLoginServerPack atMapServerSaveOut SessionID = 0x%x, PlayerID = %u",
                   packet->SessionID(), player->GetPlayerID());
    player->SetSavedOut(true);
    // The map server receives the save-out request as atKickOutPlayer, with the payload unchanged.
    player->SendMapServerPack(packet->GetData(), packet->GetLength(), atKickOutPlayer);
}

void CenterGateServerService::OnMapServerPack(MMORPGPacket* packet) {
    // The hex text is an ordinary argument, so it is built for each of these packets before Debug
    // can decide whether to write the line.
    GetLog()->Debug("%s type = %d pack = %s", kLoginPackWhere, packet->GetType(), packet->GetDataHex());
    PlayerObj* player = FindBySessionID(packet);
    if (!player) {
        GetLog()->Warn("%s type = %d player not found!sessionID = 0x%X", kLoginPackWhere, packet->GetType(), packet->SessionID());
        return;
    }
    player->SendMapServerPack(packet->GetData(), packet->GetLength(), kMapServerPackType);
}

// ---- login server inner packets ----------------------------------------------------

bool CenterGateServerService::OnLoginServerInnerPack(MMORPGPacket* packet) {
    // An empty payload has no sub-type byte. This test also covers OnSynPlayerInfo and
    // ForwardInnerToMapServer, which read byte 0 without testing the length again.
    if (packet->GetLength() < 1) return false;
    const uint8_t innerType = packet->GetData()[0];
    PlayerObj* player = FindBySessionID(packet);
    if (!player) {
        // The miss is fully logged here, so the packet counts as processed and ProcessPack adds no
        // second warning.
        GetLog()->Warn("CenterGateServerService::OnLoginServerInnerPack PackType = %d, Player sessionID = 0x%x not found!",
                       innerType, packet->SessionID());
        return true;
    }
    switch (innerType) {
        case litSynPlayerID: OnSynPlayerID(player, packet); return true;
        case litSynPlayerName:
        case litSynAccID:
        case litSynAccName: OnSynPlayerInfo(player, packet); return true;
        case litPlayerLoginOK:
            GetLog()->Debug("PE_WAITFOR_PLAYER_LOGIN_OK sessionID = 0x%x !", packet->SessionID());
            // Login is not completed on the spot; the step is queued as a response action for the
            // player. The payload beyond the sub-type byte is not used.
            m_Service->ServiceDoResponseActionInQueue(player, paPlayerLoginOK, ET_ANSWER_MISMATCH);
            return true;
        default:
            // The four forwarded sub-types are tested as a range instead of having a case each.
            // That leaves 0 and everything from 10 upward for the warning below.
            if (innerType >= litToMapServerFirst && innerType <= litToMapServerLast) {
                ForwardInnerToMapServer(player, packet);
                return true;
            }
            GetLog()->Warn("CenterGateServerService::OnLoginServerInnerPack PackType=%d not processed!", innerType);
            return false;
    }
}

void CenterGateServerService::OnSynPlayerID(PlayerObj* player, MMORPGPacket* packet) {
    tagLRSynPlayerID record;
    const auto length = static_cast<size_t>(packet->GetLength());
    record.ReadFromBuffer(packet->GetData(), length, length);
    player->SetPlayerID(record.PlayerID);
    // Comes after SetPlayerID because the index call is given only the player and has to take the
    // ID from it.
    m_Service->GetPlayerManager().AddPlayerIDIndex(player);
}

void CenterGateServerService::OnSynPlayerInfo(PlayerObj* player, MMORPGPacket* packet) {
    tagLRSynPlayerInfo record;
    const auto length = static_cast<size_t>(packet->GetLength());
    record.ReadFromBuffer(packet->GetData(), length, length);  // goes on with what was read
    PlayerManager& players = m_Service->GetPlayerManager();
    // One record layout serves three texts, so the sub-type byte is read again to tell them apart.
    // The default branch stands for litSynAccName, the only other value the caller sends here; a
    // further sub-type routed to this method needs its own case, or its text would be stored as
    // the account name.
    switch (packet->GetData()[0]) {
        case litSynPlayerName:
            // The name reaches log lines and format strings elsewhere.
            player->SetName(CleanText(record.Text));
            // Indexed after the cleaned name is set, so the player's name at this point can differ
            // from the text the login server sent.
            players.AddNameIndex(player);
            break;
        case litSynAccID:
            player->SetAccID(record.Text);
            players.AddAccIDIndex(player);
            break;
        default:
            // The name is cut to the field before it is indexed, so the account holds at most 64
            // bytes of it by then.
            SetAccountName(player->GetAccount(), record.Text);
            players.AddAccNameIndex(player);
            break;
    }
}

void CenterGateServerService::ForwardInnerToMapServer(PlayerObj* player, MMORPGPacket* packet) {
    // Works on a copy, so the received packet keeps its original sub-type. The explicit length
    // keeps zero bytes in the payload, where a plain C string would end at the first one.
    std::string payload(reinterpret_cast<const char*>(packet->GetData()), static_cast<size_t>(packet->GetLength()));
    // Only the first byte changes: a payload of 09 AA BB leaves as 0C AA BB, because 9 is
    // renumbered to 12.
    payload[0] = static_cast<char>(MapServerInnerType(static_cast<uint8_t>(payload[0])));
    player->SendMapServerPack(payload.data(), static_cast<int>(payload.size()), atInner);
}

// ---- look-ups ----------------------------------------------------------------------

PlayerObj* CenterGateServerService::FindBySessionID(const MMORPGPacket* packet) const {
    // The result is null when no player is indexed under the SessionID, so callers test it before
    // use.
    return m_Service->GetPlayerManager().GetPlayerBySessionID(packet->SessionID());
}

PlayerObj* CenterGateServerService::FindInUseByIndex(uint32_t poolIndex) const {
    // The wire value is unsigned, but the look-up takes a signed index. Without this test
    // 0xFFFFFFFF would turn into -1 in the cast.
    if (poolIndex > INT32_MAX) return nullptr;
    PlayerObj* player = m_Service->GetPlayerManager().GetPlayerByIndex(static_cast<int32_t>(poolIndex));
    // A slot that exists but is free gives null as well, so callers handle it just like an unknown
    // index.
    return player && player->IsInUse() ? player : nullptr;
}

}  // namespace MMORPG
