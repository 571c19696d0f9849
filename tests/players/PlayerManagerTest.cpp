// The player slots as the central service uses them: handing out and giving
// back slots, the load, and an answer for a slot without a process.
#include "players/PlayerManager.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace MMORPG {
namespace {

TEST(PlayerManagerTest, SlotsAreHandedOutInIndexOrderAndTheLastGivenBackComesFirst) {
    LogCapture log;
    PlayerManager players(nullptr);
    players.SetPoolSize(3);
    PlayerObj* a = players.AllocPlayer();
    PlayerObj* b = players.AllocPlayer();
    PlayerObj* c = players.AllocPlayer();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->GetPoolIndex(), 0);
    EXPECT_EQ(b->GetPoolIndex(), 1);
    EXPECT_EQ(c->GetPoolIndex(), 2);
    EXPECT_EQ(players.AllocPlayer(), nullptr);

    b->SetSessionID(5);
    b->SetAccID("acc");
    players.DeletePlayer(b, "bye");
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "PlayerManager::DeletePlayer,SessionID = 5, Playerid = 0,AccID = acc, info = bye"));
    EXPECT_EQ(b->GetSessionID(), 0u);
    EXPECT_EQ(b->GetPoolIndex(), 1) << "the pool index stays";
    players.DeletePlayer(b, "again");  // a second give-back must not free the slot twice
    EXPECT_EQ(players.GetInUseCount(), 2);
    EXPECT_EQ(players.AllocPlayer(), b);
    EXPECT_EQ(players.AllocPlayer(), nullptr);
    players.DeletePlayer(nullptr, "none");
}

TEST(PlayerManagerTest, TheLoadIsTheShareOfSlotsInUseTruncated) {
    PlayerManager players(nullptr);
    EXPECT_EQ(players.GetLoadPercent(), 0) << "an empty pool";
    players.SetPoolSize(7);
    for (int i = 0; i < 3; ++i) players.AllocPlayer();
    EXPECT_EQ(players.GetLoadPercent(), 42);
}

TEST(PlayerManagerTest, AnAnswerForASlotWithoutAProcessStaysQueuedAndIsLogged) {
    LogCapture log;
    PlayerManager players(nullptr);
    players.SetPoolSize(1);
    PlayerObj& player = *players.GetPlayerByIndex(0);
    player.PushAnswer(123, 0);
    EXPECT_FALSE(player.ProcessPlayerAnswerWait());
    EXPECT_EQ(player.GetAnswerCount(), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "SessionID =0 ,PlayerID = 0 ,PlayerObj::ProcessPlayerAnswerWait curMicroProcess = NULL, "
                             "playerIndex = 0, Action = 123"));
}

}  // namespace
}  // namespace MMORPG
