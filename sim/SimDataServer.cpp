/*
 * Plays the data server without a socket of its own: packets are handed to OnPacket and answers
 * leave through the m_Send callback, so both directions add up their byte figures by hand. Inner
 * packets are told apart by their first body byte; a registered map gets its save confirmed at
 * once, and player data is parsed and compared with what its sender wrote into it. A mismatch is
 * reported as a failed check and the run goes on.
 */
#include "sim/SimDataServer.h"

#include "records/tagDBServerLogRec.h"
#include "packet/PacketTypes.h"
#include "records/DataServerRecords.h"
#include "records/MapServerPlayerRecords.h"
#include "records/MapServerRecords.h"
#include "sim/SimPlayerData.h"

namespace MMORPG::sim {

namespace {
constexpr uint8_t kPrepared = 29;
constexpr size_t kFrameHead = 6;
}  // namespace

SimDataServer::SimDataServer(SimSend send) : SimPeer("DataServer"), m_Send(std::move(send)) {}

void SimDataServer::OnLinkUp() { Send({kPrepared}); }

void SimDataServer::OnPacket(const SimPacket& packet) {
    m_Counters.Received(kFrameHead + sizeof(tagPackHead) + packet.body.size());
    m_Log.Add(packet);
    if (packet.head.Type != atInner || packet.body.empty()) return;
    switch (packet.body[0]) {
    case bdMapRegistered: {
        tagBDMapNotice notice;
        if (notice.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
            CheckFailed("map notice unreadable", std::to_string(packet.body.size()) + " bytes");
            return;
        }
        tagDBUpdateReturn saved;
        saved.MapID = notice.MapID;
        Send(Encode(saved));
        ++m_SavesConfirmed;
        break;
    }
    case tagDBServerLogRec::kToDataServer: ++m_LogRecords; break;
    case kPlayerDataBlockSubType: OnPlayerSave(packet); break;
    case mgSaveCrashData: OnCrashData(packet); break;
    default: break;  // counted only
    }
}

// A player data block: 80, two bytes, the player data stream.
void SimDataServer::OnPlayerSave(const SimPacket& packet) {
    // A body of 3 bytes has the subtype and the two bytes after it but no stream, so it is skipped
    // as well.
    constexpr size_t kStreamAt = 3;
    if (packet.head.SessionID == 0 || packet.body.size() <= kStreamAt) return;  // a map server's own save: passed through
    const auto data = ReadPlayerStream(std::string(packet.body.begin() + kStreamAt, packet.body.end()));
    // Counted before the parse result is looked at, so an unreadable save is in this figure too.
    ++m_PlayerSaves;
    if (!data) {
        CheckFailed("player save unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    if (data->flag == PlayerDataStream::kCRCErrorFlag) ++m_PlayerSavesMarked;
    // The stream itself says whether a mark is due, so both mistakes show: a flag missing where
    // one was expected and a flag set where none was.
    const uint8_t expected = data->state.expectMarked ? PlayerDataStream::kCRCErrorFlag : 0;
    if (data->flag != expected)
        CheckFailed("player save with the wrong flag",
                    "flag " + std::to_string(data->flag) + " where " + std::to_string(expected) + " belongs");
    if (data->state.sessionID != packet.head.SessionID) CheckFailed("player save for another session than its header's");
}

// Every player's data of a map server going down, its MapID set by the route server.
void SimDataServer::OnCrashData(const SimPacket& packet) {
    tagMDSaveMapServerCrashData crash;
    if (crash.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
        CheckFailed("crash data unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    ++m_CrashRecords;
    m_CrashPlayers += crash.Streams.size();
    if (crash.Flag != 0) CheckFailed("crash data marked though its CRC is right", "flag " + std::to_string(crash.Flag));
    for (const tagMapServerPlayerSaveStream& s : crash.Streams) {
        const auto data = ReadPlayerStream(s.Data);
        // One crash record raises this check at most once, since the loop ends at the first bad
        // stream; a stream that cannot be read counts as this kind too.
        if (!data || data->state.mapID != crash.MapID) {
            CheckFailed("crash data names another map than its players'");
            return;
        }
    }
}

void SimDataServer::Send(const std::vector<uint8_t>& body) {
    m_Counters.Sent(kFrameHead + sizeof(tagPackHead) + body.size());
    m_Send(MakeHead(atInner, stDataServer, stBalanceServer), body);
}

}  // namespace MMORPG::sim
