// The console's view of the players: the copy the scheduler thread makes for
// it, and the tasks the console hands that thread.
#include "players/PlayerWatch.h"

#include <gtest/gtest.h>

#include "players/PlayerManager.h"
#include "players/ServiceRig.h"

namespace MMORPG {
namespace {

// Slot 1 named and on map 7, slot 3 taken but still logging in.
class PlayerWatchCopyTest : public ::testing::Test {
protected:
    // Slots are handed out from the lowest up, so four players are taken and slots 0 and 2 given
    // back. That leaves 1 and 3 in use and 0, 2 and 4 free, with gaps for the copy to deal with.
    void SetUp() override {
        players.SetPoolSize(5);
        PlayerObj* a = players.AllocPlayer();  // slot 0
        PlayerObj* b = players.AllocPlayer();  // slot 1
        players.AllocPlayer();                 // slot 2
        players.AllocPlayer();                 // slot 3
        players.DeletePlayer(a, "test");
        players.DeletePlayer(players.GetPlayerByIndex(2), "test");
        b->SetAccID("Acc1");
        b->SetSessionID(0xbeef);
        b->SetPlayerData(std::string(1536, 'x'));
        b->SetLoginOK(true);
        // Entering the account ID in the index is what makes the player count as online. It needs
        // the ID set first; slot 3 never gets this far.
        players.AddAccIDIndex(b);
        // This count is kept apart from the players' own map IDs: it feeds maps in the copy, while
        // mapOnline is worked out from the players.
        players.IncMapCount(7);
    }
    PlayerManager players{nullptr};
};

TEST_F(PlayerWatchCopyTest, CountsAndTheRowsOfBothWindowsClippedToTheirLists) {
    // A window is a first row and a number of rows, so {1, 3} asks for slots 1, 2 and 3.
    const PlayerWatchCopy c = CopyPlayerWatch(players, {1, 3}, {0, 10});
    EXPECT_EQ(c.poolSize, 5);
    EXPECT_EQ(c.onlineCount, 1);
    EXPECT_EQ(c.freeCount, 3);
    EXPECT_EQ(c.loading, 1) << "slot 3 is taken and neither logged in nor queued";
    EXPECT_EQ(c.poolWindow, (PlayerWindow{1, 3}));
    ASSERT_EQ(c.poolRows.size(), 3u);
    EXPECT_EQ(c.poolRows[0].poolIndex, 1);
    EXPECT_EQ(c.poolRows[0].accID, "Acc1");
    EXPECT_EQ(c.poolRows[0].sessionID, 0xbeefu);
    EXPECT_EQ(c.poolRows[0].dataBytes, 1536u);
    EXPECT_FALSE(c.poolRows[1].inUse);
    EXPECT_TRUE(c.poolRows[2].inUse);
    EXPECT_EQ(c.onlineWindow, (PlayerWindow{0, 1})) << "clipped to the one named player";
    ASSERT_EQ(c.onlineRows.size(), 1u);
    EXPECT_EQ(c.onlineRows[0].poolIndex, 1);
    ASSERT_EQ(c.maps.size(), 1u);
    EXPECT_EQ(c.maps[0].mapID, 7u);
    EXPECT_EQ(c.maps[0].count, 1);

    // Of 50 rows asked for from slot 4, a pool of five has just one.
    EXPECT_EQ(CopyPlayerWatch(players, {4, 50}, {}).poolWindow, (PlayerWindow{4, 1}));
    EXPECT_TRUE(CopyPlayerWatch(players, {9, 5}, {-3, 2}).poolRows.empty()) << "past the end";
}

TEST_F(PlayerWatchCopyTest, OnlinePlayersAreCountedOnTheMapTheyAreOn) {
    const std::pair<const char*, uint32_t> named[] = {{"Acc2", 9}, {"Acc3", 7}};
    players.GetPlayerByIndex(1)->SetMapID(7);
    // Together with Acc1 from SetUp this puts two online players on map 7 and one on map 9.
    for (const auto& [accID, mapID] : named) {
        PlayerObj* p = players.AllocPlayer();
        p->SetAccID(accID);
        p->SetMapID(mapID);
        players.AddAccIDIndex(p);
    }
    players.GetPlayerByIndex(3)->SetMapID(5);  // in use, not online: not counted
    const PlayerWatchCopy c = CopyPlayerWatch(players, {}, {});
    ASSERT_EQ(c.mapOnline.size(), 2u);
    EXPECT_EQ(c.mapOnline[0].MapID, 7u);
    EXPECT_EQ(c.mapOnline[0].Count, 2);
    EXPECT_EQ(c.mapOnline[1].MapID, 9u);
    EXPECT_EQ(c.mapOnline[1].Count, 1);
}

class PostedTaskTest : public ServiceRig {};

TEST_F(PostedTaskTest, TasksRunAtTheEndOfAPassOnlyWhileStartedAndAreBounded) {
    int ran = 0;
    EXPECT_FALSE(service->PostToScheduler([&] { ++ran; })) << "not started";
    StartHere(1);
    // Filling the queue to its limit must succeed for every task; the next one is refused rather
    // than made to wait.
    for (size_t i = 0; i < MMORPGService::kMaxPostedTasks; ++i) ASSERT_TRUE(service->PostToScheduler([&] { ++ran; }));
    EXPECT_FALSE(service->PostToScheduler([&] { ++ran; })) << "the queue is full";
    EXPECT_EQ(ran, 0) << "nothing runs outside the scheduler";
    // A single pass runs the whole queue, not one task per pass.
    Passes(1);
    EXPECT_EQ(ran, static_cast<int>(MMORPGService::kMaxPostedTasks));

    ASSERT_TRUE(service->PostToScheduler([&] { ++ran; }));
    service->Stop();  // its last passes may still run it
    // Read after Stop because the last task may or may not have run by then. Either way the number
    // must not change any more.
    const int afterStop = ran;
    EXPECT_FALSE(service->PostToScheduler([&] { ++ran; }));
    // A fresh start and a full pass give a leftover task its chance to show itself.
    StartHere(1);
    Passes(1);
    EXPECT_EQ(ran, afterStop) << "nothing posted before a Stop runs after the next Start";
}

}  // namespace
}  // namespace MMORPG
