// The map registry on its own: readiness, the line choice, default maps and
// forgetting every map. What the service sends is checked over real links in
// MapServerServiceTest.cpp.
#include <gtest/gtest.h>

#include "peers/MapServerServiceFixture.h"

namespace MMORPG::maptest {
namespace {

// SetUp moved ownership of the map service into the central service, so maps is only a borrowed
// pointer. It must not be dereferenced once the slot has been replaced, and the last check
// therefore asks the central service alone.
TEST_F(MapRegistryTest, TheInstalledMapServerServiceIsTheLinesRegistryUntilReplaced) {
    EXPECT_EQ(service->GetMapRegistry(), static_cast<IMapRegistry*>(maps));
    // A second, temporary central service shares the thread manager but has had nothing installed,
    // so it has no registry to offer.
    EXPECT_EQ(MMORPGService(threads).GetMapRegistry(), nullptr);
    service->SetPeerService(EPeerService::MapServer, nullptr);
    EXPECT_EQ(service->GetMapRegistry(), nullptr) << "a registry that is gone must not be asked";
}

TEST_F(MapRegistryTest, PreparedOnlyWhileEveryRegisteredMapIsInitialisedAndSaved) {
    // An empty registry must not pass as "every map is ready", which a plain loop over no maps
    // would conclude.
    maps->CheckAllMapsReady();
    EXPECT_FALSE(maps->IsPrepared()) << "no map at all";

    // Both maps share data map 100 but sit on different connections, 3 and 4, so each can be
    // confirmed separately through its connection index.
    Feed(*maps, 3, atInner, InitBody(1, {.mapID = 101, .dataMapID = 100, .lineID = 0}));
    Feed(*maps, 4, atInner, InitBody(1, {.mapID = 102, .dataMapID = 100, .lineID = 1}));
    maps->SetMapDataSaved(3);  // saved before it is initialised: still not ready
    // This pointer is kept across the next packet. The later checks through it rely on
    // initialisation updating the registered entry in place instead of replacing it.
    const tagMapRegInfo* first = maps->GetMapRegInfo(101);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->IsWaitForDataSave, 0);
    EXPECT_FALSE(first->IsCanLogin());
    EXPECT_FALSE(maps->IsPrepared());

    // Sub-type 2 finds the map by its MapID and delivers the attribute. With the save already
    // confirmed, this was the last condition map 101 was waiting for.
    Feed(*maps, 3, atInner, InitBody(2, {.mapID = 101, .attribute = 7}));
    EXPECT_TRUE(first->IsCanLogin());
    EXPECT_EQ(first->Attribute, 7);
    EXPECT_FALSE(maps->IsPrepared()) << "map 102 is neither initialised nor saved";
    // The trailing 0 fits map 101 only between its save and its initialisation, so this line was
    // logged while the map was saved but could not yet take logins.
    EXPECT_TRUE(log.Contains(ELogLevel::Info,
                             "Map Index = 3 mapID = 101 regInfo->IsWaitForDataSave = false, regInfo->IsCanLogin() = 0"));

    // Map 102 is now initialised but still unsaved, so one missing condition on one map is enough
    // to hold the whole server back.
    Feed(*maps, 4, atInner, InitBody(2, {.mapID = 102}));
    EXPECT_FALSE(maps->IsPrepared());
    maps->SetMapDataSaved(99);  // no map on that connection: nothing changes
    EXPECT_FALSE(maps->IsPrepared());
    EXPECT_FALSE(log.Contains(ELogLevel::Info, "Map Server Reg OK"));

    // No explicit CheckAllMapsReady call is needed here: confirming the last outstanding save
    // raises the flag and logs the total of two maps.
    maps->SetMapDataSaved(4);
    EXPECT_TRUE(maps->IsPrepared());
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Map Server Reg OK...!(MapServer Count = 2)"));

    // A third map registering makes the server wait for it too.
    Feed(*maps, 5, atInner, InitBody(1, {.mapID = 103, .dataMapID = 100, .lineID = 2}));
    EXPECT_FALSE(maps->IsPrepared());
}

// One connection may carry several maps. Here 101 and 102 both arrive over connection 3, so
// confirmation has to go by MapID, not by connection index.
TEST_F(MapRegistryTest, EachMapOfAConnectionIsReadyOnceTheDataServerConfirmsThatMap) {
    Feed(*maps, 3, atInner, InitBody(1, {.mapID = 101, .dataMapID = 100, .lineID = 0}));
    Feed(*maps, 3, atInner, InitBody(1, {.mapID = 102, .dataMapID = 200, .lineID = 0}));
    Feed(*maps, 3, atInner, InitBody(2, {.mapID = 101}));
    Feed(*maps, 3, atInner, InitBody(2, {.mapID = 102}));

    // The higher MapID is confirmed first, so an implementation that merely picked the
    // connection's lowest map would mark 101 and fail here.
    maps->SetMapIDDataSaved(102);
    EXPECT_TRUE(maps->GetMapRegInfo(102)->IsCanLogin());
    EXPECT_FALSE(maps->GetMapRegInfo(101)->IsCanLogin()) << "only the confirmed map";
    EXPECT_FALSE(maps->IsPrepared());
    maps->SetMapIDDataSaved(555);  // not registered: nothing changes
    EXPECT_FALSE(maps->IsPrepared());

    maps->SetMapIDDataSaved(101);
    EXPECT_TRUE(maps->IsPrepared());
    EXPECT_TRUE(log.Contains(ELogLevel::Info,
                             "Map Index = 3 mapID = 101 regInfo->IsWaitForDataSave = false, regInfo->IsCanLogin() = 1"));
}

TEST_F(MapRegistryTest, InitOfAnUnregisteredMapIsAnErrorAndChangesNothing) {
    Feed(*maps, 3, atInner, InitBody(2, {.mapID = 77}));
    // The message is matched in two pieces because a source line number stands between the
    // parentheses, and the test should not depend on it.
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "MapServerService.cpp("));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "), MapID UnRegistered"));
    EXPECT_EQ(maps->GetMapRegCount(), 0);
}

TEST_F(MapRegistryTest, QueriesOfUnregisteredMapsWarnAndAnswerMinusOne) {
    Feed(*maps, 6, atInner, InitBody(1, {.mapID = 101, .dataMapID = 100, .lineID = 4}));
    EXPECT_EQ(maps->GetMapIndexByMapID(101), 6);
    EXPECT_EQ(maps->GetLineIDByMapID(101), 4);
    EXPECT_EQ(maps->GetMapIDByMapIndex(6), 101);
    // Successful lookups must stay quiet. Checking for zero warnings here also ties the warnings
    // below to the failing lookups.
    EXPECT_EQ(log.Count(ELogLevel::Warn), 0);

    EXPECT_EQ(maps->GetMapIndexByMapID(5), -1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MapServerService::GetMapIndexByMapID, mapID Error = 5"));
    EXPECT_EQ(maps->GetLineIDByMapID(5), -1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MapServerService::GetLineIDByMapID, mapID Error = 5"));
    EXPECT_EQ(maps->GetMapIDByMapIndex(7), -1);
}

// With counts 5, 3 and 3, maps 12 and 13 tie and the lower MapID wins. One more player makes 12
// hold 4, so 13 with 3 is chosen next.
TEST_F(MapRegistryTest, MinLoadTakesTheFewestPlayersAndTheLowerMapIDOnATie) {
    AddMap(1, {.mapID = 11, .dataMapID = 10, .lineID = 0});
    AddMap(2, {.mapID = 12, .dataMapID = 10, .lineID = 1});
    AddMap(3, {.mapID = 13, .dataMapID = 10, .lineID = 2});
    SetPlayers(11, 5);
    SetPlayers(12, 3);
    SetPlayers(13, 3);
    EXPECT_EQ(MinLoad(10), 12u);
    // SetPlayers adds to the current count instead of overwriting it, so map 12 goes from 3 to 4.
    SetPlayers(12, 1);
    EXPECT_EQ(MinLoad(10), 13u);
}

TEST_F(MapRegistryTest, ALineThatNeverHadAPlayerComesBeforeOneWhoseCountFellToZero) {
    AddMap(1, {.mapID = 11, .dataMapID = 10});
    AddMap(2, {.mapID = 12, .dataMapID = 10});
    SetPlayers(11, 1);
    service->GetPlayerManager().DecMapCount(11);
    // The count entry survives at zero, whereas map 12 has none. If both were treated as equal,
    // the tie rule would pick 11, so the answer 12 shows that a missing entry ranks lower.
    ASSERT_NE(service->GetPlayerManager().GetMapCount(11), nullptr);
    EXPECT_EQ(MinLoad(10), 12u);
}

TEST_F(MapRegistryTest, ALineWaitingForItsDataSaveIsNeverTheLeastLoadedButCanBeAskedForByLine) {
    AddMap(1, {.mapID = 11, .dataMapID = 10, .lineID = 0});
    AddMap(2, {.mapID = 12, .dataMapID = 10, .lineID = 1}, /*saved=*/false);
    // Map 12 has no players against 9 here, so it would win on load if waiting for the save did
    // not exclude it.
    SetPlayers(11, 9);
    EXPECT_EQ(MinLoad(10), 11u);

    const tagMapRegInfo* byLine = maps->GetMapByLineID(10, 1);
    ASSERT_NE(byLine, nullptr);
    EXPECT_EQ(byLine->MapID, 12u);
    // An unknown line, and line -1, go to the least loaded line.
    for (int32_t line : {7, -1}) {
        const tagMapRegInfo* other = maps->GetMapByLineID(10, line);
        ASSERT_NE(other, nullptr) << line;
        EXPECT_EQ(other->MapID, 11u) << line;
    }
}

TEST_F(MapRegistryTest, NoLineThatCanTakePlayersGivesNone) {
    // The two maps are unfit for different reasons: 11 is initialised but unsaved, while 12 is
    // merely registered. The warning's count of 2 therefore covers registered maps, not usable
    // ones.
    AddMap(1, {.mapID = 11, .dataMapID = 10}, /*saved=*/false);
    Feed(*maps, 2, atInner, InitBody(1, {.mapID = 12, .dataMapID = 10}));
    EXPECT_EQ(maps->GetMapOfMinLoad(10), nullptr);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "MapServerService::GetMapOfMinLoad, nMapCount = 2, DataMapID Error = DataMapID[10]"));

    // A data map with no registrations takes a different path from one whose lines are all unfit,
    // and the warning text tells them apart.
    EXPECT_EQ(maps->GetMapOfMinLoad(99), nullptr);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MapServerService::GetMapOfMinLoad, curMapRegByDataIDList = NULL, "
                                              "DataMapID Error = DataMapID[99]"));
    EXPECT_EQ(maps->GetMapByLineID(99, 0), nullptr);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MapServerService::GetMapByLineID, LineID Error = DataMapID[99], LineID[0]"));
}

TEST_F(MapRegistryTest, AChosenLineWithMapIDZeroCountsAsNone) {
    AddMap(1, {.mapID = 0, .dataMapID = 10});
    // The map is registered, initialised and saved, so only its zero ID rules it out. The direct
    // call matters, since the MinLoad helper returns 0 both for no map and for map 0.
    EXPECT_EQ(maps->GetMapOfMinLoad(10), nullptr);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "nMapCount = 1, DataMapID Error = DataMapID[10]"));
}

TEST_F(MapRegistryTest, ARegistrationOfTheWrongLengthRegistersMapIDZero) {
    // A well-formed body is 23 bytes: 1 + 4 + 4 + 2 + 8 + 2 + 2. The extra byte makes it 24, so
    // none of its fields are taken over and only the connection index, which comes from the packet
    // header, is kept.
    Feed(*maps, 3, atInner, InitBody(1, {.mapID = 101, .dataMapID = 100, .lineID = 4}) + "x");
    EXPECT_EQ(maps->GetMapRegInfo(101), nullptr);
    const tagMapRegInfo* zero = maps->GetMapRegInfo(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->DataMapID, 0u);
    EXPECT_EQ(zero->LineID, 0);
    EXPECT_EQ(zero->MapIndex, 3);

    // A second one replaces the first, as any MapID would.
    Feed(*maps, 4, atInner, Bytes({1, 9}));
    // The two-byte body also lands on MapID 0, so the count stays at 1 while the connection index
    // moves from 3 to 4.
    EXPECT_EQ(maps->GetMapRegCount(), 1);
    EXPECT_EQ(maps->GetMapIndexByMapID(0), 4);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "MapID = 0 Already Registered!"));
}

TEST_F(MapRegistryTest, ForgettingAllMapsAnswersNoneUntilMapsRegisterAgainAndKeepsDefaultMaps) {
    AddMap(1, {.mapID = 11, .dataMapID = 10, .lineID = 0});
    Feed(*maps, 1, atInner, DefaultMapsBody({{1, 11, 2, 12, 0, 30, 40}}));
    ASSERT_TRUE(maps->IsPrepared());

    // The checks that follow go through each kind of lookup, by MapID, connection, data map and
    // line, because a leftover entry in one of them would still answer for a forgotten map.
    maps->ClearAllMaps();
    EXPECT_EQ(maps->GetMapRegCount(), 0);
    EXPECT_EQ(maps->GetMapRegInfo(11), nullptr);
    EXPECT_EQ(maps->GetMapIndexByMapID(11), -1);
    EXPECT_EQ(maps->GetLineIDByMapID(11), -1);
    EXPECT_EQ(maps->GetMapIDByMapIndex(1), -1);
    EXPECT_EQ(maps->GetMapOfMinLoad(10), nullptr);
    EXPECT_EQ(maps->GetMapByLineID(10, 0), nullptr);
    EXPECT_EQ(maps->SendToAllMapServer("x", 1, atInner), 0);
    EXPECT_NE(maps->GetDefaultMapInfo(11), nullptr);
    EXPECT_TRUE(maps->IsPrepared()) << "forgetting the maps leaves the flag to the next check";

    // The same MapID returns on another connection, so an answer of 2 proves that nothing stale
    // from connection 1 remains.
    AddMap(2, {.mapID = 11, .dataMapID = 10, .lineID = 0});
    EXPECT_EQ(MinLoad(10), 11u);
    EXPECT_EQ(maps->GetMapIndexByMapID(11), 2);
}

TEST_F(MapRegistryTest, DefaultMapsKeepTheFirstEntryOfEachMapID) {
    Feed(*maps, 1, atInner, DefaultMapsBody({{1, 11, 2, 12, 0, 30, 40}, {5, 21, 6, 0, 1, 7, 8}}));
    Feed(*maps, 2, atInner, DefaultMapsBody({{9, 11, 9, 99, 1, 99, 99}, {3, 31, 4, 32, 0, 50, 60}}));
    // Two entries from the first packet plus only map 31 from the second make three. The repeated
    // entry for 11 is dropped even though another connection sent it.
    ASSERT_EQ(maps->GetDefaultMapCount(), 3);

    // The first entry's fields nearly all hold different values, so a field read from the wrong
    // offset would show up here, as would anything taken from the later duplicate.
    const tagDefaultMapInfo* kept = maps->GetDefaultMapInfo(11);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Value0, 1u);
    EXPECT_EQ(kept->Value8, 2u);
    EXPECT_EQ(kept->ReplaceMapID, 12u);
    EXPECT_EQ(kept->NoReplace, 0);
    EXPECT_EQ(kept->PosX, 30u);
    EXPECT_EQ(kept->PosY, 40u);
    const tagDefaultMapInfo* none = maps->GetDefaultMapInfo(21);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->ReplaceMapID, 0u);
    EXPECT_EQ(none->NoReplace, 1);
    EXPECT_EQ(maps->GetDefaultMapInfo(31)->ReplaceMapID, 32u);
    EXPECT_EQ(maps->GetMapRegCount(), 0) << "default maps register no map";
}

TEST_F(MapRegistryTest, ConsoleViewCopiesTheFirstRegistrationOfAConnection) {
    Feed(*maps, 4, atInner, InitBody(1, {.mapID = 102, .dataMapID = 100}));
    Feed(*maps, 4, atInner, InitBody(1, {.mapID = 101, .dataMapID = 100}));
    Feed(*maps, 4, atInner, InitBody(2, {.mapID = 101}));
    tagMapRegInfo view;
    ASSERT_TRUE(maps->GetMapRegView(4, view));
    // "First" means the lowest MapID, not the earliest arrival: 102 registered before 101, yet 101
    // is returned.
    EXPECT_EQ(view.MapID, 101u);
    EXPECT_EQ(view.InitOK, 1);
    // Initialisation does not clear the wait for the data save, which takes its own confirmation.
    EXPECT_EQ(view.IsWaitForDataSave, 1);
    EXPECT_FALSE(maps->GetMapRegView(5, view));
}

TEST_F(MapRegistryTest, HeartbeatsAreQuietAndPacketsOfUnknownSessionsAreLoggedAndDropped) {
    Feed(*maps, 1, atHeart, "");
    EXPECT_EQ(log.Count(ELogLevel::Warn), 0) << "heartbeats are expected";
    Feed(*maps, 1, atNormal, Bytes({13}), /*sessionID=*/5);
    Feed(*maps, 1, atInner, Bytes({1}), /*sessionID=*/5);  // a player's packet, not a registration
    // The inner packet's leading 1 would be a registration with session 0. A non-zero session is
    // looked up as a player first, so both packets end in this warning.
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Player Not Created, sID = 5"), 2);
    EXPECT_EQ(maps->GetMapRegCount(), 0);
    // The central service is never started, so any reply would still be queued here.
    EXPECT_EQ(service->GetServerCore().GetSendQueueCount(), 0);
}

TEST(MapServerIPTest, PrivateLoopbackAndOwnAddressesStandForThisHost) {
    // The host has two addresses of its own, so the table can show that a match on the second is
    // also announced as the first.
    const std::vector<std::string> own = {"203.0.113.5", "198.51.100.7"};
    const std::string first = "203.0.113.5";
    struct Case {
        const char* remote;
        const char* announced;
    } cases[] = {
        {"10.1.2.3", "203.0.113.5"},     {"127.0.0.1", "203.0.113.5"},  {"192.168.0.9", "203.0.113.5"},
        {"172.16.4.4", "203.0.113.5"},   {"198.51.100.7", "203.0.113.5"},  // one of this host's own
        {"8.8.8.8", "8.8.8.8"},          {"100.1.2.3", "100.1.2.3"},       // "10" must be the whole component
        {"1.127.0.1", "1.127.0.1"},      {"", ""},
    };
    // The address under test is streamed into the failure message, so a failing row can be
    // identified. The empty address must come back unchanged.
    for (const Case& c : cases) EXPECT_EQ(MapServerService::MapServerIP(c.remote, own, first), c.announced) << c.remote;
}

}  // namespace
}  // namespace MMORPG::maptest
