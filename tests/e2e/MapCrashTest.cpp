// A map server going down against the real routeserver: the data of its
// players reaches the data server with its CRC checked, its connection's loss
// takes its registrations with it (the login server hears of each map), and
// its players go when it comes back.
#include <gtest/gtest.h>

#include "e2e/MapPlayFixture.h"
#include "records/PlayerRecords.h"

namespace MMORPG {
namespace {

struct CrashCase {
    const char* name;
    uint16_t streams;
    bool rightCRC;
    uint8_t flag;  // as the data server must receive it
};

// tagMDSaveMapServerCrashData with `streams` player streams; the MapID is the
// map server's own guess, which the route server replaces.
std::vector<uint8_t> CrashData(const CrashCase& c) {
    sim::BodyWriter all;
    all.Word(c.streams);
    for (uint16_t i = 0; i < c.streams; ++i) all.DWord(6).Text("save ").Byte('0' + i);
    const std::vector<uint8_t> streams = all.Take();
    const uint32_t crc = c.rightCRC ? TestCRC32(streams, 0, 65416) : 0xBAD0BAD0;
    return sim::BodyWriter().Byte(81).Byte(0x11).Byte(0x22).Word(0x3344).DWord(0xDEADBEEF).Word(0x5566).DWord(crc).Byte(0)
        .Bytes(streams).Take();
}

TEST_F(MapPlayCluster, AMapServerCrashSavesItsPlayersAndItsLossRemovesItsMaps) {
    m_DataServerChecksOff = true;  // the sim's data server reads player data of its own format
    StartMapPlay(2, 1, 4);         // 101 and 901
    std::vector<MapPlayer> players;
    for (uint16_t i = 1; i <= 4; ++i) players.push_back(Enter(i));
    const size_t crashing = MapIndexOf(101);
    std::vector<MapPlayer> lost, staying;
    for (const MapPlayer& p : players) (p.map == crashing ? lost : staying).push_back(p);
    ASSERT_FALSE(lost.empty());
    ASSERT_FALSE(staying.empty());

    // The crash data: checked, the MapID set to the connection's map, passed to the data server.
    const CrashCase cases[] = {{"right CRC", 2, true, 0}, {"wrong CRC", 2, false, 5}, {"no streams, CRC unchecked", 0, false, 0}};
    ScriptedPeer& map = *m_Maps[crashing].peer;
    for (const CrashCase& c : cases) map.Send(atInner, 0, kNoPlayerIndex, CrashData(c));
    const auto crashData = [](const sim::SimPacket& p) { return IsInner(p, 81) && p.head.SrcServerType == stBalanceServer; };
    ASSERT_TRUE(Data().Log().WaitForCount(crashData, 3, kWait)) << InfoLog();
    std::vector<sim::SimPacket> saved;
    for (const sim::SimPacket& p : Data().Log().Snapshot())
        if (crashData(p)) saved.push_back(p);
    ASSERT_EQ(saved.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<uint8_t> expected = CrashData(cases[i]);
        const std::vector<uint8_t> mapID = sim::BodyWriter().DWord(101).Take();
        std::copy(mapID.begin(), mapID.end(), expected.begin() + 5);
        expected[15] = cases[i].flag;
        EXPECT_EQ(saved[i].body, expected);
        EXPECT_EQ(saved[i].head.SessionID, 0u);
        EXPECT_EQ(saved[i].head.DestServerType, stDataServer);
    }
    const std::vector<uint8_t> wrong = CrashData(cases[1]);
    char line[96];
    std::snprintf(line, sizeof line, "mgSaveCrashData CRC Error! CalcCRC = %x PackCRC = %x",
                  TestCRC32(std::vector<uint8_t>(wrong.begin() + 16, wrong.end()), 0, 65416), 0xBAD0BAD0u);
    EXPECT_EQ(LogCount(line), 1u) << ServerLogs();

    // The connection goes: the login server hears of its map.
    map.Close();
    const auto gone = [](const sim::SimPacket& p) { return p.head.Type == atDisconnect && p.head.SrcServerType == stMapServer; };
    ASSERT_TRUE(Login().Log().WaitForCount(gone, 1, kWait));
    std::vector<std::vector<uint8_t>> notices;
    for (const sim::SimPacket& p : Login().Log().Snapshot())
        if (gone(p)) notices.push_back(p.body);
    EXPECT_EQ(notices, (std::vector<std::vector<uint8_t>>{sim::BodyWriter().DWord(101).DWord(0).Take()}));

    // 101 is no longer registered: a player asking to go there hears the map does not exist.
    const MapPlayer& asker = staying.front();
    const size_t mark = MapOf(asker).peer->Mark();
    MapOf(asker).peer->Send(atInner, asker.Session(), asker.indexInMap,
                            sim::BodyWriter().Byte(12).DWord(100).DWord(101).DWord(0).DWord(0).Byte(0).Byte(0).DWord(0).Byte(0)
                                .DWord(0).Byte(0).Word(0).Take());
    const auto refusal =
        MapOf(asker).peer->WaitFor([&](const sim::SimPacket& p) { return IsInner(p, 6) && p.head.SessionID == asker.Session(); }, mark, kWait);
    ASSERT_TRUE(refusal) << InfoLog();
    EXPECT_EQ(refusal->body.at(1), 0) << "the destination map does not exist";

    // The map server comes back: 101 registers afresh, and its old players are kicked (24).
    auto back = ConnectMapServer();
    RegisterMap(*back, m_Maps[crashing].spec);
    for (const MapPlayer& p : lost) {
        tagKickOutPlayer kick;
        kick.Reason = 24;
        kick.PlayerIndex = p.login.poolIndex;
        EXPECT_TRUE(Login().Log().WaitForCount(
            [&](const sim::SimPacket& pk) { return pk.head.Type == atKickOutPlayer && pk.body == sim::Encode(kick); }, 1, kWait));
        EXPECT_TRUE(WaitInfoLog(DeleteLine(p.Session(), "ET_LOGINSERVER_KICK"))) << InfoLog();
    }
    EXPECT_EQ(InfoLogCount("MapID = 101 Already Registered!"), 0u) << "the registration left with its connection";
    InitMap(*back, m_Maps[crashing].spec);
    WaitMapReady(101, 2);
    for (const MapPlayer& p : staying) Leave(p);
    ExpectEverySlotFree(100);
}

// A map server that goes and comes straight back gets the slot its old
// connection had (the last one freed is handed out first). Its predecessor's
// players keep sending: none of it may reach the newcomer.
TEST_F(MapPlayCluster, AMapServerBackOnItsOldSlotGetsNoneOfItsPredecessorsPlayersPackets) {
    StartMapPlay(2, 1, 4);  // 101 and 901
    std::vector<MapPlayer> players;
    for (uint16_t i = 1; i <= 4; ++i) players.push_back(Enter(i));
    const size_t crashing = MapIndexOf(101);
    std::vector<MapPlayer> lost;
    for (const MapPlayer& p : players)
        if (p.map == crashing) lost.push_back(p);
    ASSERT_FALSE(lost.empty());

    const size_t before = LogCount("MapServer(poolIndex = ");
    m_Maps[crashing].peer->Close();
    const auto gone = [](const sim::SimPacket& p) { return p.head.Type == atDisconnect && p.head.SrcServerType == stMapServer; };
    ASSERT_TRUE(Login().Log().WaitForCount(gone, 1, kWait));
    auto back = ConnectMapServer();
    ASSERT_TRUE(WaitUntil([&] { return LogCount("MapServer(poolIndex = ") > before + 1; }, kStartMs));
    // The slot in the last line that names one, with what follows the number.
    const auto lastSlot = [logs = ServerLogs()](const std::string& after) {
        const std::string prefix = "MapServer(poolIndex = ";
        for (size_t at = logs.rfind(prefix); at != std::string::npos; at = at == 0 ? std::string::npos : logs.rfind(prefix, at - 1)) {
            const size_t digits = at + prefix.size();
            const size_t end = logs.find_first_not_of("0123456789", digits);
            if (end != std::string::npos && logs.compare(end, after.size(), after) == 0) return logs.substr(digits, end - digits);
        }
        return std::string("none");
    };
    ASSERT_EQ(lastSlot(", IP = "), lastSlot(") Disconnect!")) << "the newcomer took the lost connection's slot";

    constexpr uint32_t kPackets = 20;
    for (uint32_t seq = 1; seq <= kPackets; ++seq)
        for (const MapPlayer& p : lost) SendFromClient(p, sim::BodyWriter().Byte(2).Byte(1).DWord(seq).DWord(p.Session()).Take());
    const size_t dropped = kPackets * lost.size();
    EXPECT_TRUE(WaitUntil([&] { return LogCount("ThreadDispToAllClient packet for a closed connection") >= dropped; }, kStartMs))
        << ServerLogs();
    EXPECT_TRUE(back->Received([](const sim::SimPacket& p) { return p.head.SessionID != 0; }).empty())
        << "a player packet reached the map server that took the slot";

    // Registered, the map takes players again; its old players go (24).
    RegisterMap(*back, m_Maps[crashing].spec);
    for (const MapPlayer& p : lost) EXPECT_TRUE(WaitInfoLog(DeleteLine(p.Session(), "ET_LOGINSERVER_KICK"))) << InfoLog();
    EXPECT_TRUE(back->Received([](const sim::SimPacket& p) { return p.head.SessionID != 0; }).empty());
}

}  // namespace
}  // namespace MMORPG
