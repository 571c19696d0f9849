// A map server's traffic besides the map registration: server-level packets
// turned into packets for the data, game and login servers, and player packets
// that change the player's state here (login on the map, saved data, the steps
// of a change of map), wake the player's flow, or go on to the player's client
// or the cluster, many of them renumbered into the receiver's sub-types.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/PlayerActions.h"
#include "records/tagDBServerLogRec.h"
#include "net/SourceText.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "peers/MapServerService.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/DebugPlayerData.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {
namespace {

Log4Vorn& VornLog() { return Log4Vorn::Instance(); }

// The first payload byte is the sub-type. An empty packet reads as 0, so no byte is touched that
// is not there.
uint8_t SubTypeOf(const MMORPGPacket& packet) { return packet.GetLength() > 0 ? packet.GetData()[0] : 0; }
size_t LengthOf(const MMORPGPacket& packet) { return static_cast<size_t>(packet.GetLength()); }
// Makes a copy the caller owns, so handlers can overwrite the sub-type byte while the received
// packet stays const. The length is passed explicitly, so zero bytes inside the payload are kept.
std::string PayloadOf(const MMORPGPacket& packet) {
    return std::string(reinterpret_cast<const char*>(packet.GetData()), LengthOf(packet));
}
int Length(const std::string& bytes) { return static_cast<int>(bytes.size()); }

// Linear search in which the first entry with a matching From wins. The result points into the
// table itself, or is null for a sub-type that is not listed, and callers use that null as their
// "not mine" test.
template <size_t N>
const tagSubTypeRenumber* FindRenumber(const std::array<tagSubTypeRenumber, N>& table, uint8_t subType) {
    const auto* it = std::find_if(table.begin(), table.end(), [subType](const tagSubTypeRenumber& r) { return r.From == subType; });
    return it == table.end() ? nullptr : it;
}

bool IsPassedToLoginServer(uint8_t subType) {
    return std::find(kPlayerToLoginServer.begin(), kPlayerToLoginServer.end(), subType) != kPlayerToLoginServer.end();
}

// The mail queries keep their own log line before they go to the data server.
const char* MailQueryLine(uint8_t subType) {
    // Serves as a membership test as well as a text lookup: ProcessPlayerInner treats any non-null
    // line as a mail query and calls OnMailQuery. A sub-type added here therefore also needs an
    // entry in kPlayerToDataServer. Each line must keep exactly one %d, because the player ID is
    // the only argument logged with it.
    switch (subType) {
    case mgGetPlayerMail: return "MapServer Query mgGetPlayerMail  playerID = %d";
    case mgGetMailDetail: return "MapServer Query mgGetMailDetail  playerID = %d";
    case mgUpdateMail: return "MapServer Query mgUpdateMail  playerID = %d";
    case mgDeleteMail: return "MapServer Query mgDeleteMail  playerID = %d";
    case mgGetPlayerMailState: return "MapServer Query mgGetPlayerMailState  playerID = %d";
    default: return nullptr;
    }
}

int32_t Number(const PlayerObj& player) { return static_cast<int32_t>(player.GetPlayerID()); }

}  // namespace

// ---- server-level packets -------------------------------------------------------

void MapServerService::ProcessServerPack(const MMORPGPacket& packet) {
    // The switch is tried before the renumber table, so a sub-type present in both takes its case
    // and is not renumbered.
    const uint8_t subType = SubTypeOf(packet);
    switch (subType) {
    case mgRegisterMap: OnRegisterMap(packet); return;
    case mgMapInitOK: OnMapInitOK(packet); return;
    case mgRegDefaultMap: OnRegDefaultMap(packet); return;
    case mgStringToGameServer: OnStringToGameServer(packet); return;
    case mgChangeMapAskAnswer: OnChangeMapAskAnswer(packet); return;
    // Passed on byte for byte, sub-type included, under the session ID the packet came with.
    case mgPlayerDataSave: SendServerToDataServer(packet.GetData(), packet.GetLength(), packet.SessionID()); return;
    case mgSaveCrashData: OnSaveCrashData(packet); return;
    // The notice is built from the packet's header alone: the client index becomes the map index
    // and the payload is not read. It concerns no player, hence session 0.
    case mgCopyLineAnswer: {
        tagBDMapServerIndex notice;
        notice.MapIndex = packet.GetClientIndex();
        SendServerToDataServer(&notice, sizeof notice, 0);
        return;
    }
    // The client index and serial of the asking packet are handed over with the line index.
    case mgLineIndexQuery:
        SendNumber(static_cast<int32_t>(packet.GetClientIndex()), packet.GetClientSerial(), m_Service->GetLineIndex());
        return;
    default: break;
    }
    // A listed sub-type goes to the data server under its new number. One that is neither a case
    // nor in the table is dropped without a log line.
    if (const tagSubTypeRenumber* renumber = FindRenumber(kServerToDataServer, subType))
        RenumberToDataServer(packet, renumber->To);
}

// Unwraps the record and sends only its inner Data to the game server. Player index and session
// are 0 because the text belongs to no player.
void MapServerService::OnStringToGameServer(const MMORPGPacket& packet) {
    tagBDStringTypeSend record;
    record.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, 0, 0,
                                                  atWorldLogic, record.Data.data(), Length(record.Data)));
}

// Finds the player by the ID inside the record, not by the packet's session. Only a player still
// at cmsRequest takes the answer. Since accepting it moves the step to cmsCanChange, a second or
// late answer finds another step and is ignored.
void MapServerService::OnChangeMapAskAnswer(const MMORPGPacket& packet) {
    tagMGPlayerChangeMapAskAnswer answer;
    answer.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    PlayerObj* player = m_Service->GetPlayerManager().GetPlayerByPlayerID(answer.PlayerID);
    if (!player || player->GetChaningMapStep() != cmsRequest) return;
    // The step, result and text are stored before the flow is woken, so it finds the whole answer
    // in place when it runs.
    player->SetChangeMapStep(cmsCanChange);
    player->SetCanChangeResult(answer.Answer);
    player->SetCanChangeText(answer.Text);
    m_Service->ServiceDoResponseActionInQueue(player, paCanChangeMap, ET_ANSWER_MISMATCH);
}

// The map server saves every player's data before it goes down.
void MapServerService::OnSaveCrashData(const MMORPGPacket& packet) {
    tagMDSaveMapServerCrashData crash;
    crash.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    // The map ID is looked up here from the connection's client index and replaces whatever the
    // record carried.
    crash.MapID = static_cast<uint32_t>(GetMapIDByMapIndex(static_cast<int32_t>(packet.GetClientIndex())));
    // Without streams there is nothing to sum, so an empty record goes on with its Flag as
    // received.
    if (!crash.Streams.empty()) {
        const uint32_t calc = crash.CalcStreamsCRC();
        if (calc != crash.CRC) {
            GetLog()->Error("mgSaveCrashData CRC Error! CalcCRC = %0x PackCRC = %0x", calc, crash.CRC);
            // A mismatch does not drop the data. The record is still sent, and the flag tells the
            // data server that the checksum failed.
            crash.Flag = PlayerDataStream::kCRCErrorFlag;
        }
    }
    // Serialised again instead of forwarding the packet, because MapID, and possibly Flag, now
    // differ from the received bytes.
    const auto bytes = crash.GetBuffer();
    SendServerToDataServer(bytes.data(), static_cast<int>(bytes.size()), packet.SessionID());
}

// ---- player packets -------------------------------------------------------------

void MapServerService::ProcessPlayerPack(PacketPtr owned) {
    // Refers to the object that `owned` holds. Once a case below moves `owned` away, `packet` must
    // not be used again, which is why those cases return at once.
    const MMORPGPacket& packet = *owned;
    PlayerObj* player = m_Service->GetPlayerManager().GetPlayerBySessionID(packet.SessionID());
    if (!player) {
        // The log line shows the packet in its send form, which is produced from a copy and not
        // from the received packet.
        MMORPGPacket_Stack copy;
        copy.CopyFrom(&packet);
        const auto sendForm = copy.GetSendData();
        VornLog().LogWarn(0, 0, "MapServerService::ProcessPack ,Player Not Created, sID = %d, pIndex = %d, packInfo = %s",
                          packet.SessionID(), packet.GetPlayerIndex(), HexDump(sendForm.data(), sendForm.size()));
        PassOnLateKickOut(packet);
        return;
    }
    // The lookup can return a pool slot that is free. It is treated like a missing player: only a
    // late kick-out still gets through.
    if (player->IsFree()) {
        VornLog().LogWarn(0, 0, "MapServerService::ProcessPack, Player Not Exist, player Index = %d", player->GetPoolIndex());
        PassOnLateKickOut(packet);
        return;
    }
    switch (packet.GetType()) {
    case atPlayerLogin: OnPlayerLogin(*player, packet); return;
    // Takes the packet without the player, so the same handler also serves PassOnLateKickOut,
    // where no usable player exists.
    case atKickOutPlayer: OnPlayerKickOut(packet); return;
    // Passed on as they came: the packet itself goes, re-addressed.
    case atWorldLogic: player->ForwardToGameServer(std::move(owned), atWorldLogic); return;
    case atNormal: player->ForwardToRunGate(std::move(owned), atNormal); return;
    case atInner: ProcessPlayerInner(*player, packet); return;
    default: VornLog().LogError(0, 0, "packet->GetType() No Processed : %d", packet.GetType()); return;
    }
}

// The player is in the map: the login server's answer ends the login wait.
void MapServerService::OnPlayerLogin(PlayerObj& player, const MMORPGPacket& packet) {
    size_t pos = 0;
    // A payload shorter than four bytes gives 0xFFFFFFFF, which becomes -1 once stored as int32_t.
    // That is the same value OnPlayerRemap sets while the index on the new map is not known yet.
    const uint32_t indexInMapServer = packet.GetLength() >= 4 ? ReadDWord(packet.GetData(), pos) : 0xFFFFFFFFu;
    player.SetIndexInMapServer(static_cast<int32_t>(indexInMapServer));
    GetLog()->Info("Map Server Player:%s Login OK!", player.GetAccID());
    // The map server's payload goes on whole, including the index read above.
    player.SendToLoginServer(stMapServer, packet.GetData(), packet.GetLength(), atPlayerLogin);
}

// The login server may end a session before the map server's data for it is
// back: the data is the player's and the login server's still, not the slot's.
void MapServerService::PassOnLateKickOut(const MMORPGPacket& packet) {
    // Anything but a kick-out is dropped when there is no player to apply it to. A session ID of 0
    // names no session, so the login server could not match the data to one.
    if (packet.GetType() != atKickOutPlayer || packet.SessionID() == 0) return;
    OnPlayerKickOut(packet);
}

// The map server let the player go and sends its data, in the session's name.
void MapServerService::OnPlayerKickOut(const MMORPGPacket& packet) {
    // The first payload byte is read below, so an empty payload has to leave here.
    if (packet.GetLength() == 0) {
        GetLog()->Error("%s  error", SourceText());
        return;
    }
    std::string payload = PayloadOf(packet);
    // The data stream starts after four leading bytes. The first of them decides on the check: a
    // value of 1 skips it, any other value has the stream verified.
    constexpr size_t kStreamOffset = 4;
    if (static_cast<uint8_t>(payload[0]) != 1) {
        PlayerDataStream stream;
        // Both the length and the start are clamped to the payload. With 10 bytes the stream is
        // the 6 bytes from offset 4. With 3 bytes the length is 0 and the pointer stops at offset
        // 3, the end of the data, instead of running past it.
        const size_t streamLength = payload.size() > kStreamOffset ? payload.size() - kStreamOffset : 0;
        auto* streamBytes = reinterpret_cast<uint8_t*>(payload.data()) + std::min(kStreamOffset, payload.size());
        // Verify gets a writable pointer into `payload`, the same buffer that is sent below, so
        // any change it makes travels along. A failed check is logged but does not stop the send,
        // and the login server still gets the kick-out.
        if (!stream.Verify(streamBytes, streamLength))
            GetLog()->Error("MapServerService atKickOutPlayer CRC Check Error!PackCRC = %0x CalcCRC = %0x", stream.PackCRC,
                            stream.CalcCRC);
    }
    VornLog().LogInfo(0, 0, "indirecting atKickOutPlayer to LoginServer.");
    m_Service->SendToLoginServer(stMapServer, payload.data(), Length(payload), atKickOutPlayer, packet.SessionID());
}

void MapServerService::ProcessPlayerInner(PlayerObj& player, const MMORPGPacket& packet) {
    const uint8_t subType = SubTypeOf(packet);
    // Sub-types with their own handler come first; the rest are tried below as mail queries, then
    // login server traffic, then table renumbering. One that matches nothing is dropped silently.
    switch (subType) {
    case mgCopyDataBySubType: OnCopyDataBySubType(player, packet); return;
    case mgPlayerDataSave: OnPlayerDataSave(player, packet); return;
    case mgPlayerToDataServer: player.SendToDataServer(packet.GetData(), packet.GetLength(), atInner); return;
    case mgMapBroadcast: OnMapBroadcast(packet); return;
    case mgChangeMapRequest: OnChangeMapRequest(player, packet); return;
    case mgPlayerRemap: OnPlayerRemap(player, packet); return;
    // All three report the index on the map server. The handler tells them apart again, because
    // only one of them continues a change of map.
    case mgPlayerRemapOKChangeMap:
    case mgPlayerRemapOKLogin:
    case mgPlayerRemapOK: OnPlayerRemapOK(player, packet); return;
    case mgPlayerInitOK:
        VornLog().LogWarn(0, 0, "%d 玩家在服务器中初始化就绪", player.GetPlayerID());
        return;
    case mgPlayerChangeMapLogin: OnChangeMapLogin(player, packet); return;
    case mgDBServerLog: OnDBServerLog(player, packet); return;
    case mgNationValue:
    case mgLevelValue:
    case mgBroadcastBlockValue: OnPlayerValue(player, packet); return;
    default: break;
    }
    // Must come before the table lookup at the end. The mail sub-types are in kPlayerToDataServer
    // as well, and that branch would send them on without their log line.
    if (MailQueryLine(subType)) {
        OnMailQuery(player, packet);
    } else if (IsPassedToLoginServer(subType)) {
        player.SendToLoginServer(stMapServer, packet.GetData(), packet.GetLength(), atInner);
    } else if (const tagSubTypeRenumber* renumber = FindRenumber(kPlayerToDataServer, subType)) {
        RenumberToDataServer(player, packet, renumber->To);
    }
}

// The data server's sub-type travels in the second byte.
void MapServerService::OnCopyDataBySubType(PlayerObj& player, const MMORPGPacket& packet) {
    // Two bytes are needed because the second one replaces the first. It also stays in its own
    // place: a payload of {x, 7, 9} goes out as {7, 7, 9}.
    if (packet.GetLength() < 2) return;
    RenumberToDataServer(player, packet, packet.GetData()[1]);
}

// A new player data block: checked, kept, and saved.
void MapServerService::OnPlayerDataSave(PlayerObj& player, const MMORPGPacket& packet) {
    // Three head bytes precede the stream, the same layout OnPlayerRemap builds with its
    // blockHead. A block of three bytes or fewer holds no stream and is not verified.
    constexpr size_t kStreamOffset = 3;
    std::string block = PayloadOf(packet);
    if (block.size() > kStreamOffset) {
        PlayerDataStream stream;
        // Works on the bytes of `block` itself, which are the ones stored next. The result does
        // not decide anything here: the block is kept and saved either way.
        stream.Verify(reinterpret_cast<uint8_t*>(block.data()) + kStreamOffset, block.size() - kStreamOffset);
    }
    // Has to come before the save, which takes no data argument and so depends on what the player
    // object holds.
    player.SetPlayerData(std::move(block));
    player.SendToDataServerSave();
}

// The record wraps one finished pack and a list of map IDs, and the pack is sent once per entry.
// An ID listed twice reaches its players twice, and an empty list sends nothing. The player whose
// session carried the packet plays no part.
void MapServerService::OnMapBroadcast(const MMORPGPacket& packet) {
    tagMapServerToBalanceServer broadcast;
    broadcast.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    PlayerManager& players = m_Service->GetPlayerManager();
    for (uint16_t mapID : broadcast.MapIDs) players.SendToMapPlayers(mapID, broadcast.Pack.data(), Length(broadcast.Pack));
}

// The answer to a request the flow never takes, from the request's own values,
// to the connection that asked, under the header it asked with.
void MapServerService::RefuseChangeMapRequest(const MMORPGPacket& packet, const tagMBChangeMapRequest& request,
                                              uint8_t result) {
    // Reads and writes no player state, so refusing a second request leaves the move already under
    // way as it was.
    tagBMCanChangeMap answer;
    answer.Result = result;
    answer.DestMapID = request.DestMapID;
    answer.ValueB = request.ValueB;
    answer.ValueC = request.ValueC;
    answer.ValueD = request.ValueD;
    answer.ValueE = request.ValueE;
    const auto bytes = answer.GetBuffer();
    // Client index and serial are copied from the request, so the answer is addressed to the
    // connection that asked and not to whatever map server the player is assigned to.
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER,
                                                  packet.GetPlayerIndex(), packet.SessionID(), atInner, bytes.data(),
                                                  static_cast<int>(bytes.size()), packet.GetClientIndex(),
                                                  packet.GetClientSerial()));
}

// The source map server asks to move the player: the player's flow is woken.
void MapServerService::OnChangeMapRequest(PlayerObj& player, const MMORPGPacket& packet) {
    tagMBChangeMapRequest request;
    // The three refusals come before the first write to the player. A refused request therefore
    // leaves the step and the stored values untouched.
    request.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    if (player.GetChaningMapStep() != cmsNone) {
        // One move at a time; the map server that asked must not wait for ever.
        VornLog().LogWarn(0, 0, "%d MapServerService::ProcessPack mgChangeMapRequest while changing map, step = %d, refused",
                          player.GetPlayerID(), player.GetChaningMapStep());
        RefuseChangeMapRequest(packet, request, tagBMCanChangeMap::kRefused);
        return;
    }
    if (player.IsLoggingOut()) {
        // Nobody waits for it, and the logout wait must not take it for the end of the session.
        VornLog().LogWarn(0, 0, "%d MapServerService::ProcessPack mgChangeMapRequest while logging out, refused",
                          player.GetPlayerID());
        RefuseChangeMapRequest(packet, request, tagBMCanChangeMap::kRefused);
        return;
    }
    if (request.DestMapID == 0) {
        VornLog().LogError(0, 0, "MapServerService::ProcessPack  mgChangeMapRequest pack.MapID==0");
        // Nothing will move the player: the step stays, so the next request is not dropped.
        RefuseChangeMapRequest(packet, request, tagBMCanChangeMap::kNoSuchMap);
        return;
    }
    // Starts the sequence that the other handlers check: cmsNone becomes cmsRequest here,
    // cmsCanChange in OnChangeMapAskAnswer and cmsChangeMap in OnPlayerRemap. Each handler accepts
    // only the step before its own, so packets that come out of order are ignored.
    player.SetChangeMapStep(cmsRequest);
    player.SetChangeMapValue(cmvA, static_cast<int32_t>(request.DataMapID));
    // Kept for more than the flow: OnPlayerRemap later compares the hand-over's destination with
    // this value.
    player.SetDestMapID(request.DestMapID);
    player.SetChangeMapValue(cmvB, static_cast<int32_t>(request.ValueB));
    player.SetChangeMapValue(cmvC, static_cast<int32_t>(request.ValueC));
    player.SetChangeMapValue(cmvD, request.ValueD);
    player.SetChangeMapValue(cmvE, request.ValueE);
    player.SetChangeMapValue(cmvF, static_cast<int32_t>(request.ValueF));
    player.SetChangeMapValue(cmvG, request.ValueG);
    player.SetChangeMapValue(cmvH, static_cast<int32_t>(request.ValueH));
    player.SetChangeMapValue(cmvI, request.ValueI);
    player.SetChangeMapText(request.Text);
    // A refusal of this request must not carry the answer to an earlier one.
    player.SetCanChangeResult(0);
    player.SetCanChangeText("");
    VornLog().LogWarn(0, 0, "%d 切换地图申请 fromMapID = %d destMapID = %d", player.GetPlayerID(), player.GetMapID(),
                      request.DestMapID);
    // Comes last, so the flow finds every value of the request stored when it takes the action.
    m_Service->ServiceDoResponseActionInQueue(&player, paChangeMapRequest, ET_ANSWER_MISMATCH);
}

// The source hands the player over: from here on the player belongs to the destination.
void MapServerService::OnPlayerRemap(PlayerObj& player, const MMORPGPacket& packet) {
    // A hand-over counts only after the destination's answer has been taken, and since the step
    // moves on at once, a repeated one is ignored.
    if (player.GetChaningMapStep() != cmsCanChange) return;
    player.SetChangeMapStep(cmsChangeMap);
    tagMGPlayerRemap remap;
    remap.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    const uint32_t destMapID = remap.DestMapID;
    // The hand-over must name the very map that the request asked for, and 0 is never a valid
    // destination.
    if (destMapID == 0 || destMapID != player.GetDestMapID()) {
        VornLog().LogError(0, 0, "MapServerService::ProcessPack  ChangeMapRequest reMap.DestMapID = %d,curPlayer->GetDestMapID =%d",
                           destMapID, player.GetDestMapID());
        return;
    }
    VornLog().LogWarn(0, 0, "%d, 收到切换地图封包", player.GetPlayerID());
    player.SetDestMapID(destMapID);
    WriteDebugPlayerData(Number(player), "Router mgPlayerRemap", packet.GetData(), LengthOf(packet));

    // The destination gets the source's packet unchanged except for the sub-type byte. It is kept
    // on the player before the flow is woken.
    std::string pack = PayloadOf(packet);
    pack[0] = static_cast<char>(kRemapToDestinationSubType);
    player.SetRemapPack(std::move(pack));
    m_Service->ServiceDoResponseActionInQueue(&player, paStartChangeMap, ET_ANSWER_MISMATCH);

    // The counts must change before SetMapID below, since GetMapID still names the source here.
    // Moving from map 3 to map 5 lowers the count of 3, raises that of 5, and only then makes 5
    // the player's map.
    PlayerManager& players = m_Service->GetPlayerManager();
    players.DecMapCount(player.GetMapID());
    players.IncMapCount(destMapID);
    tagBLPlayerNewMap notice;
    notice.MapID = destMapID;
    player.SendToLoginServer(stBalanceServer, &notice, sizeof notice, atInner);
    player.SetMapID(destMapID);
    // The old index was valid only on the source map server. It stays -1 until OnPlayerRemapOK
    // brings the one from the destination.
    player.SetIndexInMapServer(-1);
    // Three head bytes put in front of the data, so the stored block has the form OnPlayerDataSave
    // receives, with the stream at offset 3.
    const std::string blockHead = {static_cast<char>(kPlayerDataBlockSubType), 2, 1};
    player.SetPlayerData(blockHead + remap.PlayerData);
}

void MapServerService::OnPlayerRemapOK(PlayerObj& player, const MMORPGPacket& packet) {
    const uint8_t subType = SubTypeOf(packet);
    // Only the change-map answer depends on the step, so a stale one cannot set the index or wake
    // the flow. The other two are accepted at any step.
    if (subType == mgPlayerRemapOKChangeMap && player.GetChaningMapStep() != cmsChangeMap) return;
    tagMGPlayerRemapOK ok;
    ok.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    const int32_t index = ok.IndexInMapServer;
    // Set before the flow is woken or the login server told, so both follow a player whose index
    // is current. A plain mgPlayerRemapOK does nothing beyond this.
    player.SetIndexInMapServer(index);
    if (subType == mgPlayerRemapOKChangeMap)
        m_Service->ServiceDoResponseActionInQueue(&player, paChangeMapOK, ET_ANSWER_MISMATCH);
    else if (subType == mgPlayerRemapOKLogin)
        player.SendToLoginServer(stMapServer, packet.GetData(), packet.GetLength(), atInner);
}

void MapServerService::OnMailQuery(PlayerObj& player, const MMORPGPacket& packet) {
    const uint8_t subType = SubTypeOf(packet);
    VornLog().LogWarn(0, 0, MailQueryLine(subType), player.GetPlayerID());
    // The lookup result is used without a null test. This holds only as long as every sub-type
    // named in MailQueryLine is listed in kPlayerToDataServer.
    RenumberToDataServer(player, packet, FindRenumber(kPlayerToDataServer, subType)->To);
}

void MapServerService::OnDBServerLog(PlayerObj& player, const MMORPGPacket& packet) {
    tagDBServerLogRec record;
    record.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    // Only the low byte of the type decides, so 0x0105 is tested as 5. A login server type goes to
    // both servers: unchanged to the login server, renumbered to the data server.
    if (IsLoginServerLogType(static_cast<uint8_t>(record.LogType & 0xFF)))
        player.SendToLoginServer(stMapServer, packet.GetData(), packet.GetLength(), atInner);
    RenumberToDataServer(player, packet, tagDBServerLogRec::kToDataServer);
}

void MapServerService::OnPlayerValue(PlayerObj& player, const MMORPGPacket& packet) {
    tagDServerValueType value;
    value.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    const uint32_t v = value.Value;
    switch (SubTypeOf(packet)) {
    // The same slot that OnChangeMapRequest fills from ValueI, so whichever packet arrives later
    // determines its value.
    case mgNationValue: player.SetChangeMapValue(cmvI, static_cast<int32_t>(v)); break;
    // The level is needed in two places: it is kept on the player here, and the login server gets
    // the packet as it came.
    case mgLevelValue:
        player.SetPlayerLV(v);
        player.SendToLoginServer(stMapServer, packet.GetData(), packet.GetLength(), atInner);
        break;
    // This is mgBroadcastBlockValue, the only other sub-type that ProcessPlayerInner sends here.
    default: player.SetBroadcastBlock(v); break;
    }
}

// ---- change-map login -----------------------------------------------------------

// The destination hands the player's data back for the login on the new map.
void MapServerService::OnChangeMapLogin(PlayerObj& player, const MMORPGPacket& packet) {
    tagMGPlayerChangeMapLogin login;
    login.ReadFromBuffer(packet.GetData(), LengthOf(packet));
    PlayerDataStream().Verify(login.Stream);
    // May rewrite `login`: on a redirect its MapID and Stream already describe the replacement
    // map. Everything below must therefore read `login` after this call, or the player would be
    // stored with the data of the closed map.
    const tagMapRegInfo* reg = ChooseChangeMapLoginMap(player, login);
    if (!reg) {
        player.Kick(kNoLoginMapKickReason);
        return;
    }
    player.SetPlayerData(login.Stream);
    // The bound matters: a length of 0 alone would read a whole account from no bytes.
    player.GetAccount().ReadFromBuffer(login.Account.data(), login.Account.size(), login.Account.size());
    VornLog().LogWarn(0, 0, "玩家%d在副本中登录, 副本拒绝接受这个人, 因为副本已经关闭.recvPack.MapID = %d", player.GetPlayerID(),
                      login.MapID);
    // Map ID and map server must be set before SendMapServerLogin, which gets no arguments and can
    // work only from the player's state.
    player.SetMapID(login.MapID);
    player.SetMapServer(reg->MapIndex, reg->MapSerial);
    GetLog()->Info("SetPlayerDetailPack ok");
    player.SendMapServerLogin();
    GetLog()->Info("SendMapServerPlayerLogin ok");
}

// Folds "not registered" and "registered but closed to logins" into one null, so callers need a
// single test.
const tagMapRegInfo* MapServerService::LoginRegOf(uint32_t mapID) const {
    const tagMapRegInfo* reg = GetMapRegInfo(mapID);
    return reg && reg->IsCanLogin() ? reg : nullptr;
}

const tagMapRegInfo* MapServerService::ChooseChangeMapLoginMap(PlayerObj& player, tagMGPlayerChangeMapLogin& login) {
    // The map asked for wins whenever it accepts logins, and `login` then stays as received.
    if (const tagMapRegInfo* reg = LoginRegOf(login.MapID)) return reg;
    const tagDefaultMapInfo* entry = GetDefaultMapInfo(login.MapID);
    // A replacement needs an entry that allows it, a non-zero ID and a map that itself accepts
    // logins. Only one step is followed: if map 10 is closed and names 20, map 20 is used when
    // open, but when 20 is closed too the result is null, even if 20 names a replacement of its
    // own.
    const tagMapRegInfo* replacement =
        entry && entry->NoReplace == 0 && entry->ReplaceMapID != 0 ? LoginRegOf(entry->ReplaceMapID) : nullptr;
    // The order of the tests matters: RedirectToDefaultMap dereferences the replacement's
    // registration, so it may run only once one was found. It can still fail on short data, and
    // the caller then kicks the player as if no map existed.
    if (!replacement || !RedirectToDefaultMap(player, login, *entry)) {
        VornLog().LogWarn(0, 0, "mgPlayerChangeMapLogin, curPlayer->GetMapID() Error ID %d", player.GetMapID());
        return nullptr;
    }
    return replacement;
}

// Puts the player record on the replacement map at the entry's position and
// seals the stream again.
bool MapServerService::RedirectToDefaultMap(PlayerObj& player, tagMGPlayerChangeMapLogin& login,
                                            const tagDefaultMapInfo& entry) {
    // Dereferenced without a test because the caller has already found this registration.
    const tagMapRegInfo& replacement = *GetMapRegInfo(entry.ReplaceMapID);
    std::string& stream = login.Stream;
    size_t pos = PlayerDataStream::kDataOffset;
    GetLog()->Debug("curPlayerBuff len = %d,recvPack.Buff len = %d, recvPack.BuffLen = %d, pos = %d", tagDBPlayer::kSize,
                    stream.size(), login.StreamLen, pos);
    tagDBPlayer record;
    // The size test must come first. Both values are unsigned, so with a stream shorter than `pos`
    // the subtraction would wrap to a huge length and the read would run past the end. A return of
    // 0 means that no record could be read.
    if (stream.size() < pos || record.ReadFromBuffer(stream.data() + pos, tagDBPlayer::kSize, stream.size() - pos) == 0) {
        // Too short to hold the player record: there is nothing to redirect.
        GetLog()->Error("mgPlayerChangeMapLogin, player data too short to redirect, len = %d", stream.size());
        return false;
    }
    pos += tagDBPlayer::kSize;
    GetLog()->Debug("curPlayerBuff read ok, pos = %d", pos);
    // The first change to `login` comes after the last way to fail, so a return of false leaves it
    // as it was received.
    login.MapID = replacement.MapID;
    record.MapID = replacement.MapID;
    record.DataMapID = replacement.DataMapID;
    // Positions are 16 bits wide in the player record. An entry value above 65535 would keep only
    // its low 16 bits, so 70000 would be stored as 4464.
    record.PosX = static_cast<uint16_t>(entry.PosX);
    record.PosY = static_cast<uint16_t>(entry.PosY);
    player.SetBroadcastBlock(record.BroadcastBlock);
    GetLog()->Debug("Begin pack package!");
    // Written back over the bytes it was read from. The successful read has shown that there is
    // room, and whatever follows the record in the stream stays untouched.
    record.EncodeTo(reinterpret_cast<uint8_t*>(stream.data()) + PlayerDataStream::kDataOffset);
    // Has to follow the encoding: a seal made earlier would not match the changed map and
    // position, and the next check of the stream would fail.
    PlayerDataStream::Seal(stream);
    GetLog()->Debug("begin send");
    return true;
}

// ---- sending --------------------------------------------------------------------

void MapServerService::SendServerToDataServer(const void* data, int length, uint32_t sessionID) {
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stDataServer, BALANCESERVER_TO_DATASERVER, 0, sessionID,
                                                  atInner, data, length));
}

// For packets handled without a player object; the session ID is taken from the packet. The
// payload must hold at least the sub-type byte, since that byte is overwritten in the copy.
void MapServerService::RenumberToDataServer(const MMORPGPacket& packet, uint8_t subType) {
    std::string payload = PayloadOf(packet);
    payload[0] = static_cast<char>(subType);
    SendServerToDataServer(payload.data(), Length(payload), packet.SessionID());
}

// The same renumbering for a known player, but sent through the player object, which supplies the
// addressing. The copy leaves `packet` intact for callers that also send it elsewhere, as
// OnDBServerLog does.
void MapServerService::RenumberToDataServer(PlayerObj& player, const MMORPGPacket& packet, uint8_t subType) {
    std::string payload = PayloadOf(packet);
    payload[0] = static_cast<char>(subType);
    player.SendToDataServer(payload.data(), Length(payload), atInner);
}

}  // namespace MMORPG
