// Changes of map against the real routeserver, with the source and destination
// map servers scripted byte by byte: accepted moves with the player's packets
// held back and handed to the destination, the refusals the source is told of,
// a change that fails in its final wait, and the change-map login of a player
// whose instance map has closed.
#include <gtest/gtest.h>

#include "e2e/MapPlayFixture.h"
#include "records/PlayerRecords.h"

namespace MMORPG {
namespace {

// The request's values B to I, as the source map server sends them.
constexpr uint32_t kB = 0x0B0B0B0B, kC = 0x0C0C0C0C, kF = 0x0F0F0F0F, kH = 0x08080808;
constexpr uint8_t kD = 0xD1, kE = 0xE1, kG = 0x61, kI = 0x19;
const std::string kRequestText = "gate3";

std::vector<uint8_t> ChangeMapRequest(uint32_t dataMapID, uint32_t destMapID) {
    return sim::BodyWriter().Byte(12).DWord(dataMapID).DWord(destMapID).DWord(kB).DWord(kC).Byte(kD).Byte(kE).DWord(kF)
        .Byte(kG).DWord(kH).Byte(kI).Word(static_cast<uint16_t>(kRequestText.size())).Text(kRequestText).Take();
}
// tagBMChangeMapAsk as the destination must receive it.
std::vector<uint8_t> ExpectedAsk(uint32_t playerID, uint32_t destMapID) {
    return sim::BodyWriter().Byte(7).DWord(playerID).DWord(destMapID).DWord(kB).DWord(kC).Byte(0).Byte(kE).Byte(kI).DWord(kF)
        .Byte(kG).DWord(kH).Word(static_cast<uint16_t>(kRequestText.size())).Text(kRequestText).Take();
}
std::vector<uint8_t> AskAnswer(uint32_t playerID, uint8_t code, const std::string& text) {
    return sim::BodyWriter().Byte(13).DWord(playerID).Byte(code).Byte(static_cast<uint8_t>(text.size())).Text(text).Take();
}
// tagBMCanChangeMap as the source must receive it.
std::vector<uint8_t> ExpectedCanChange(uint8_t result, uint32_t destMapID, const std::string& text) {
    return sim::BodyWriter().Byte(6).Byte(result).DWord(destMapID).DWord(kB).DWord(kC).Byte(kD).Byte(0).Byte(kE)
        .Byte(static_cast<uint8_t>(text.size())).Text(text).Take();
}
// tagMGPlayerRemap with one of each nested record, so that the line-change
// flag and kind lie behind every list.
std::vector<uint8_t> Remap(uint32_t playerID, uint16_t destMapID, uint8_t flag, uint8_t kind) {
    const std::vector<uint8_t> stream = sim::BodyWriter().DWord(0).Byte(0).Text("player data").Take();
    sim::BodyWriter w;
    w.Byte(4).DWord(playerID).DWord(0x55).DWord(0x99).Word(destMapID);
    for (int i = 0; i < 4; ++i) w.Word(0x1500 + i);
    w.DWord(0x23);
    for (int i = 0; i < 4; ++i) w.Word(0x2700 + i);
    w.DWord(static_cast<uint32_t>(stream.size())).Bytes(stream);
    w.Word(3).Text("abc");
    w.Byte(1).Bytes(std::vector<uint8_t>(25, 0x25));  // a truck
    w.Byte(1).DWord(1).DWord(2).Word(3).DWord(4).DWord(5).DWord(6).Byte(1).Bytes(std::vector<uint8_t>(16, 0x16));  // a summon with a buff
    w.Byte(0xA1).Byte(0xB1);
    w.Byte(2).Bytes(std::vector<uint8_t>(12, 0x06));  // two NPCs
    w.DWord(0xC1);
    w.Byte(flag).Byte(kind);
    w.Byte(1);  // a pet
    for (uint32_t v = 0; v < 9; ++v) w.DWord(v);
    w.Byte(0x36).Byte(0);
    w.DWord(4).Text("tail");
    return w.Take();
}
std::vector<uint8_t> LineChangeNotice(const std::string& key, uint32_t lineID) {
    return sim::BodyWriter().Byte(2).Byte(18).Byte(static_cast<uint8_t>(key.size())).Text(key).Byte(1).DWord(lineID).Byte(0).Take();
}
std::vector<uint8_t> ToMap(uint32_t seq) { return sim::BodyWriter().Byte(1).Byte(2).DWord(seq).Take(); }

bool IsInnerOf(const sim::SimPacket& p, uint32_t sessionID, uint8_t subType) {
    return IsInner(p, subType) && p.head.SessionID == sessionID;
}

class ChangeMap : public MapPlayCluster {
protected:
    // The request, and the ask it makes the route server send to `dest`.
    void Ask(const MapPlayer& p, ScriptedMap& dest) {
        const size_t mark = dest.peer->Mark();
        MapOf(p).peer->Send(atInner, p.Session(), p.indexInMap, ChangeMapRequest(dest.spec.dataMapID, dest.spec.mapID));
        const auto ask = dest.peer->WaitFor([](const sim::SimPacket& pk) { return IsInnerOf(pk, 0, 7); }, mark, kWait);
        ASSERT_TRUE(ask) << InfoLog();
        EXPECT_EQ(ask->body, ExpectedAsk(p.PlayerID(), dest.spec.mapID));
        EXPECT_EQ(ask->head.PlayerIndex, kNoPlayerIndex);
        EXPECT_EQ(ask->head.SrcServerType, stBalanceServer);
        EXPECT_EQ(ask->head.DestServerType, stMapServer);
    }
    // The source's answer from the route server, received from `mark` on; its position in the source's log.
    size_t ExpectCanChange(const MapPlayer& p, size_t mark, const std::vector<uint8_t>& expected) {
        ScriptedMap& source = MapOf(p);
        const auto answer = source.peer->WaitFor([&](const sim::SimPacket& pk) { return IsInnerOf(pk, p.Session(), 6); }, mark, kWait);
        EXPECT_TRUE(answer) << InfoLog();
        if (!answer) return 0;
        EXPECT_EQ(answer->body, expected);
        EXPECT_EQ(answer->head.PlayerIndex, p.indexInMap) << "the player's index on the source";
        const auto all = source.peer->Received([](const sim::SimPacket&) { return true; });
        for (size_t i = mark; i < all.size(); ++i)
            if (IsInnerOf(all[i], p.Session(), 6)) return i;
        return 0;
    }
    // A client packet for the game server behind map-bound ones: once it
    // arrived, the route server has taken all of them (9, 7 is outside the
    // sim game server's sequence check).
    void ClientBarrier(const MapPlayer& p) {
        const std::vector<uint8_t> marker = sim::BodyWriter().Byte(9).Byte(7).DWord(++m_BarrierSeq).Take();
        SendFromClient(p, marker);
        ASSERT_TRUE(Game().Log().WaitForCount([&](const sim::SimPacket& pk) { return pk.body == marker; }, 1, kWait));
    }

    // The accepted move up to the remap reaching `dest`: the packets the
    // client sends meanwhile (`held`) are held back. Returns the position of
    // the acceptance in the source's log.
    size_t AcceptAndHandOver(const MapPlayer& p, ScriptedMap& dest, uint8_t flag, uint8_t kind, const std::vector<uint32_t>& held) {
        ScriptedMap& source = MapOf(p);
        const size_t sourceMark = source.peer->Mark();
        Ask(p, dest);
        dest.peer->Send(atInner, 0, kNoPlayerIndex, AskAnswer(p.PlayerID(), 3, "ok"));
        const size_t accepted = ExpectCanChange(p, sourceMark, ExpectedCanChange(3, dest.spec.mapID, "ok"));
        for (uint32_t seq : held) SendFromClient(p, ToMap(seq));
        ClientBarrier(p);

        const size_t loginMark = Login().Log().Snapshot().size();
        const std::vector<uint8_t> remap = Remap(p.PlayerID(), static_cast<uint16_t>(dest.spec.mapID), flag, kind);
        source.peer->Send(atInner, p.Session(), p.indexInMap, remap);
        const auto handed = dest.peer->WaitFor([&](const sim::SimPacket& pk) { return IsInnerOf(pk, p.Session(), 8); }, 0, kWait);
        EXPECT_TRUE(handed) << InfoLog();
        if (handed) {
            std::vector<uint8_t> expected = remap;
            expected[0] = 8;
            EXPECT_EQ(handed->body, expected) << "the source's remap, renumbered";
            EXPECT_EQ(handed->head.PlayerIndex, kNoPlayerIndex) << "no index on the destination yet";
        }
        const std::vector<uint8_t> newMap = sim::BodyWriter().Byte(2).Byte(0).Byte(0).Byte(0).DWord(dest.spec.mapID).Take();
        EXPECT_TRUE(Login().Log().WaitUntil(
            [&](const std::vector<sim::SimPacket>& all) {
                for (size_t i = loginMark; i < all.size(); ++i)
                    if (all[i].head.SessionID == p.Session() && all[i].head.SrcServerType == stBalanceServer && all[i].body == newMap)
                        return true;
                return false;
            },
            kWait))
            << "the login server learns the new map";
        return accepted;
    }
};

// Three accepted moves in a row over the maps 101 (line 0), 901 (line 0) and
// 902 (line 1): each with a different line-change flag and kind. The client's
// packets sent after the acceptance and after the handing over reach the
// destination once it confirmed the player, in the order sent.
TEST_F(ChangeMap, AcceptedMovesHandThePlayerAndItsHeldBackPacketsToTheDestination) {
    StartMapPlay(3, 2, 2);
    MapPlayer p = Enter(1);
    const size_t start = p.map;
    struct Move {
        size_t dest;
        uint8_t flag, kind;
        const char* key;  // the line-change notice's key, or none
    };
    const Move moves[] = {{(start + 1) % 3, 1, 1, "LineChange_lhs_0"},
                          {(start + 2) % 3, 1, 0, "LineChange_lhs_31379"},
                          {start, 0, 1, nullptr}};
    uint32_t seq = 0;
    for (const Move& move : moves) {
        SCOPED_TRACE("to " + std::to_string(m_Maps[move.dest].spec.mapID));
        ScriptedMap& source = MapOf(p);
        ScriptedMap& dest = m_Maps[move.dest];
        const size_t gateMark = m_Gate.Mark();
        const size_t destMark = dest.peer->Mark();
        const std::vector<uint32_t> held = {seq + 1, seq + 2, seq + 3, seq + 4};
        seq += 4;
        const size_t accepted = AcceptAndHandOver(p, dest, move.flag, move.kind, held);

        // Handed over, not yet confirmed: the player has no index anywhere.
        for (int i = 0; i < 2; ++i) SendFromClient(p, ToMap(++seq));
        ClientBarrier(p);
        const uint16_t newIndex = static_cast<uint16_t>(p.indexInMap + 10);
        dest.peer->Send(atInner, p.Session(), kNoPlayerIndex, sim::BodyWriter().Byte(5).DWord(newIndex).Take());
        const std::vector<uint8_t> gaming = Bytes({1, 9, 0});
        ASSERT_TRUE(m_Gate.WaitFor([&](const sim::SimPacket& pk) { return pk.head.SessionID == p.Session() && pk.body == gaming; },
                                   gateMark, kWait))
            << InfoLog();
        SendFromClient(p, ToMap(++seq));  // after the move: straight to the destination
        ASSERT_TRUE(dest.peer->WaitFor([&](const sim::SimPacket& pk) { return pk.body == ToMap(seq); }, destMark, kWait));

        // The destination: the remap, then the held-back packets in the order
        // sent, then the new one, all with the player's new index.
        std::vector<std::vector<uint8_t>> got;
        for (const sim::SimPacket& pk : dest.peer->Received(
                 [&](const sim::SimPacket& x) { return x.head.SessionID == p.Session() && (x.head.Type == atNormal || IsInner(x, 8)); },
                 destMark)) {
            got.push_back(pk.body);
            if (pk.head.Type == atNormal) {
                EXPECT_EQ(pk.head.PlayerIndex, newIndex);
            }
        }
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(got[0][0], 8) << "the remap first";
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(got[i + 1], ToMap(seq - 6 + static_cast<uint32_t>(i)));
        EXPECT_TRUE(source.Of(p.Session(), atNormal, accepted).empty()) << "nothing reaches the source after its acceptance";

        // The client: the gaming notice, then the line-change notice with the destination's line.
        std::vector<std::vector<uint8_t>> notices = ClientGot(p.Session(), 1, gateMark);
        for (auto& n : ClientGot(p.Session(), 2, gateMark)) notices.push_back(n);
        std::erase_if(notices, [](const std::vector<uint8_t>& n) { return n == Bytes({1, 19, 0}); });  // keep-alives
        std::vector<std::vector<uint8_t>> expected = {gaming};
        if (move.key) expected.push_back(LineChangeNotice(move.key, dest.spec.lineID));
        EXPECT_EQ(notices, expected);
        p.map = move.dest;
        p.indexInMap = newIndex;
    }
    EXPECT_EQ(LogCount("玩家切换地图接受请求"), 3u);
    Leave(p);
    ExpectEverySlotFree(100);
}

// Refused changes leave the player where it is: the map it is on, a map that
// does not exist (0), a line not ready (1), a destination that says no (5).
TEST_F(ChangeMap, RefusalsAreToldToTheSourceAndThePlayerStays) {
    StartMapPlay(2, 1, 2);  // 101 and 901, one line each
    const MapPlayer p = Enter(1);
    ScriptedMap& here = MapOf(p);
    ScriptedMap& other = m_Maps[1 - p.map];
    const auto asks = [&] { return other.peer->Received([](const sim::SimPacket& pk) { return IsInnerOf(pk, 0, 7); }).size(); };

    // 0: an unregistered MapID whose map has no other line than the player's, or no line at all.
    for (const uint32_t dataMapID : {here.spec.dataMapID, 777u}) {
        SCOPED_TRACE("DataMapID " + std::to_string(dataMapID));
        const size_t mark = here.peer->Mark();
        here.peer->Send(atInner, p.Session(), p.indexInMap, ChangeMapRequest(dataMapID, 999));
        ExpectCanChange(p, mark, ExpectedCanChange(0, 999, ""));
    }

    // 1: a map that registered but is not initialised keeps the line from being ready.
    auto late = ConnectMapServer();
    const sim::SimMapSpec lateMap{555, 500, 0};
    RegisterMap(*late, lateMap);
    ASSERT_TRUE(Login().Log().WaitForCount([](const sim::SimPacket& pk) { return IsInner(pk, mgRegisterMap) && sim::ReadU32(pk.body, 1) == 555; },
                                           1, kWait));
    size_t mark = here.peer->Mark();
    here.peer->Send(atInner, p.Session(), p.indexInMap, ChangeMapRequest(other.spec.dataMapID, other.spec.mapID));
    ExpectCanChange(p, mark, ExpectedCanChange(1, other.spec.mapID, ""));
    EXPECT_EQ(asks(), 0u) << "no destination is asked while a refusal is certain";
    InitMap(*late, lateMap);
    ASSERT_TRUE(Login().Log().WaitForCount([](const sim::SimPacket& pk) { return IsInner(pk, mgMapInitOK) && sim::ReadU32(pk.body, 1) == 555; },
                                           1, kWait));

    // 5: the destination refuses, with its text.
    mark = here.peer->Mark();
    Ask(p, other);
    other.peer->Send(atInner, 0, kNoPlayerIndex, AskAnswer(p.PlayerID(), 5, "full"));
    ExpectCanChange(p, mark, ExpectedCanChange(5, other.spec.mapID, "full"));

    // The player still plays on its map, with its index there.
    SendFromClient(p, ToMap(1));
    const auto routed = here.peer->WaitFor([&](const sim::SimPacket& pk) { return pk.body == ToMap(1); }, mark, kWait);
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->head.PlayerIndex, p.indexInMap);
    EXPECT_TRUE(other.Of(p.Session(), atNormal).empty());
    Leave(p);
    ExpectEverySlotFree(100);
}

// An error notice in the final wait fails the change though the destination
// confirms afterwards: no gaming notice, and the session goes on to its
// logout wait, which the client's leaving completes.
TEST_F(ChangeMap, AnErrorNoticeInTheFinalWaitEndsTheSession) {
    StartMapPlay(2, 1, 2);
    const MapPlayer p = Enter(1);
    ScriptedMap& dest = m_Maps[1 - p.map];
    const size_t gateMark = m_Gate.Mark();
    const size_t destMark = dest.peer->Mark();
    AcceptAndHandOver(p, dest, 1, 1, {1, 2});

    // The game server kicks (an answer the flow does not wait for), then the destination confirms.
    Center().Inject(MakeHead(atKickOutPlayer, stGameServer, stBalanceServer, p.Session()), Bytes({0, 9}));
    GameServerBarrier(p);
    dest.peer->Send(atInner, p.Session(), kNoPlayerIndex, sim::BodyWriter().Byte(5).DWord(300).Take());
    const std::string failed = std::to_string(p.PlayerID()) + " 切换地图结果失败, 让程序继续执行, 玩家登出";
    ASSERT_TRUE(WaitLog(failed)) << ServerLogs();

    // The held-back packets still go to the map the player is on.
    ASSERT_TRUE(dest.peer->WaitFor([&](const sim::SimPacket& pk) { return pk.body == ToMap(2); }, destMark, kWait));
    const auto held = dest.Of(p.Session(), atNormal, destMark);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].body, ToMap(1));
    EXPECT_EQ(held[0].head.PlayerIndex, 300);

    Leave(p, "WaitForPlayerLogoutOK OK");
    EXPECT_TRUE(ClientGot(p.Session(), 2, gateMark).empty()) << "no line-change notice";
    for (const auto& n : ClientGot(p.Session(), 1, gateMark)) EXPECT_NE(n, Bytes({1, 9, 0})) << "no gaming notice";
    ExpectEverySlotFree(100);
}

// The player record inside a player data stream, with text ends and a
// broadcast block the route server must deal with.
std::vector<uint8_t> PlayerRecord() {
    std::vector<uint8_t> record(834);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
    record[260] = 1, record[261] = record[262] = record[263] = 0;  // sub-type 115 value 1
    return record;
}

// A change-map login names a closed instance map: with a default entry the
// player goes to the replacement map, at the entry's position, with its data
// sealed by a new CRC; without a usable entry it is kicked with reason 20.
TEST_F(ChangeMap, AChangeMapLoginToAClosedMapGoesToItsDefaultMapOrKicks) {
    tagDefaultMap toLine;
    toLine.MapID = 555;
    toLine.ReplaceMapID = 901;
    toLine.PosX = 0x1234;
    toLine.PosY = 0x0567;
    tagDefaultMap forbidden;
    forbidden.MapID = 556;
    forbidden.ReplaceMapID = 901;
    forbidden.NoReplace = 1;
    StartMapPlay(2, 1, 2, {toLine, forbidden});
    const MapPlayer moved = Enter(1);
    const MapPlayer kicked = Enter(2);
    ScriptedMap& line = m_Maps[MapIndexOf(901)];

    const std::vector<uint8_t> record = PlayerRecord();
    const std::vector<uint8_t> data = sim::BodyWriter().Bytes(record).Text("more data").Take();
    const std::vector<uint8_t> stream = sim::BodyWriter().DWord(TestCRC32(data) ^ 1).Byte(0).Bytes(data).Take();  // a wrong CRC, too
    std::vector<uint8_t> account(tagDSAccount::kSize);
    for (size_t i = 0; i < account.size(); ++i) account[i] = static_cast<uint8_t>('a' + i % 26);
    for (uint16_t end : tagDSAccount::kTextEnds) account[end] = 0;
    const auto changeMapLogin = [&](uint32_t mapID) {
        return sim::BodyWriter().Byte(19).DWord(mapID).DWord(static_cast<uint32_t>(stream.size())).Bytes(stream)
            .DWord(static_cast<uint32_t>(account.size())).Bytes(account).Take();
    };

    const size_t lineMark = line.peer->Mark();
    MapOf(moved).peer->Send(atInner, moved.Session(), moved.indexInMap, changeMapLogin(555));
    const auto login = line.peer->WaitFor(
        [&](const sim::SimPacket& pk) { return pk.head.Type == atPlayerLogin && pk.head.SessionID == moved.Session(); }, lineMark, kWait);
    ASSERT_TRUE(login) << InfoLog();
    tagMapServerPlayerLogin got;
    ASSERT_EQ(got.Read(login->body.data(), login->body.size()), login->body.size());
    EXPECT_EQ(got.PlayerIndex, moved.login.poolIndex);
    EXPECT_EQ(got.SessionID, moved.Session());
    EXPECT_EQ(got.MapID, 901u);
    EXPECT_EQ(std::vector<uint8_t>(got.Account.begin(), got.Account.end()), account);

    // The record now names the replacement map and the entry's position; its
    // text ends are closed; everything else is passed through.
    std::vector<uint8_t> expected = stream;
    const auto put = [&](size_t at, uint32_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) expected[5 + at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(232, 901, 4);
    put(236, 900, 4);
    put(244, 0x1234, 2);
    put(246, 0x0567, 2);
    for (size_t end : {68, 101, 175, 419, 446, 506, 531, 561, 716, 766, 793}) expected[5 + end] = 0;
    expected[4] = 5;  // the wrong CRC it came with is marked
    const uint32_t crc = TestCRC32(expected, 5);
    for (size_t i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(crc >> (8 * i));
    EXPECT_EQ(std::vector<uint8_t>(got.PlayerData.begin(), got.PlayerData.end()), expected);

    // The record's broadcast block came with it: game broadcasts pass the player by.
    const std::vector<uint8_t> world = sim::BodyWriter().Byte(9).Byte(2).DWord(5).Take();
    Center().Inject(MakeHead(atInner, stGameServer, stBalanceServer), sim::BodyWriter().Byte(14).Bytes(world).Take());
    GameServerBarrier(moved);
    GameServerBarrier(kicked);
    EXPECT_TRUE(m_Gate.Received([&](const sim::SimPacket& pk) { return pk.body == world && pk.head.SessionID == moved.Session(); }).empty());
    EXPECT_EQ(m_Gate.Received([&](const sim::SimPacket& pk) { return pk.body == world && pk.head.SessionID == kicked.Session(); }).size(), 1u);

    // No replacement allowed: kicked through the login server with reason 20.
    MapOf(kicked).peer->Send(atInner, kicked.Session(), kicked.indexInMap, changeMapLogin(556));
    tagKickOutPlayer kick;
    kick.Reason = 20;
    kick.PlayerIndex = kicked.login.poolIndex;
    EXPECT_TRUE(Login().Log().WaitForCount(
        [&](const sim::SimPacket& pk) { return pk.head.Type == atKickOutPlayer && pk.body == sim::Encode(kick); }, 1, kWait));
    EXPECT_TRUE(WaitInfoLog(DeleteLine(kicked.Session(), "ET_LOGINSERVER_KICK"))) << InfoLog();
    EXPECT_EQ(LogCount("mgPlayerChangeMapLogin, curPlayer->GetMapID() Error ID " + std::to_string(MapOf(kicked).spec.mapID)), 1u)
        << "names the map the player is on\n" << ServerLogs();

    Leave(moved);
    ExpectEverySlotFree(100);
}

}  // namespace
}  // namespace MMORPG
