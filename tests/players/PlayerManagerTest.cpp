// The player pool and its indexes: handing out and giving back slots, the
// load, look-ups by every key, per-map counts, broadcasts, disconnecting
// everyone, the per-second keep-alives and inactivity kick, the login queue.
#include "players/PlayerManager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/PlayerActions.h"
#include "packet/PackDir.h"
#include "players/PlayerFixture.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Runs on a manager without a service, since handing out slots sends nothing. A fresh pool gives
// out indexes 0, 1, 2; after that the slot returned last is the next one out.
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
    // An exhausted pool answers with null, so callers have to check the result before using it.
    EXPECT_EQ(players.AllocPlayer(), nullptr);

    b->SetSessionID(5);
    b->SetAccID("acc");
    players.DeletePlayer(b, "bye");
    // The log line still shows session 5 and the account, while the slot reads 0 right after: the
    // text has to be written before the fields are cleared. The player ID is 0 because none was
    // set.
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "PlayerManager::DeletePlayer,SessionID = 5, Playerid = 0,AccID = acc, info = bye"));
    EXPECT_EQ(b->GetSessionID(), 0u);
    EXPECT_EQ(b->GetPoolIndex(), 1) << "the pool index stays";
    players.DeletePlayer(b, "again");  // a second give-back must not free the slot twice
    EXPECT_EQ(players.GetInUseCount(), 2);
    // Had the second give-back put b on the free list again, the next AllocPlayer would return b a
    // second time instead of null, and two clients would share one slot.
    EXPECT_EQ(players.AllocPlayer(), b);
    EXPECT_EQ(players.AllocPlayer(), nullptr);
    players.DeletePlayer(nullptr, "none");
}

TEST(PlayerManagerTest, TheLoadIsTheShareOfSlotsInUseTruncated) {
    PlayerManager players(nullptr);
    // With no slots there is nothing to divide by, so the load of an empty pool has to be handled
    // on its own.
    EXPECT_EQ(players.GetLoadPercent(), 0) << "an empty pool";
    players.SetPoolSize(7);
    for (int i = 0; i < 3; ++i) players.AllocPlayer();
    // 3 of 7 slots is 42.86 percent; truncation gives 42 where rounding would give 43.
    EXPECT_EQ(players.GetLoadPercent(), 42);
}

TEST(PlayerManagerTest, AnAnswerForASlotWithoutAProcessStaysQueuedAndIsLogged) {
    LogCapture log;
    PlayerManager players(nullptr);
    players.SetPoolSize(1);
    PlayerObj& player = *players.GetPlayerByIndex(0);
    player.PushAnswer(123, 0);
    // False means that the answer was not delivered. It must stay in the queue, as the count of 1
    // shows, so that it is not lost before a process exists to take it.
    EXPECT_FALSE(player.ProcessPlayerAnswerWait());
    EXPECT_EQ(player.GetAnswerCount(), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "SessionID =0 ,PlayerID = 0 ,PlayerObj::ProcessPlayerAnswerWait curMicroProcess = NULL, "
                             "playerIndex = 0, Action = 123"));
}

}  // namespace
}  // namespace MMORPG

// ---- the manager over a central service that keeps what is sent -------------------

namespace MMORPG::playertest {
namespace {

class PlayerManagerServiceTest : public PlayerFixture {
protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        // The pool needs its slots before the first Named or Connected; with an empty pool both
        // return null.
        Players().SetPoolSize(8);
    }
};

TEST_F(PlayerManagerServiceTest, PlayersAreFoundByEveryKeyAndLeaveEveryIndexWhenDeleted) {
    PlayerObj* p = Named(7);
    // Named fills the session, player ID, name and account ID indexes but not the one by account
    // name, so this test adds that entry itself.
    p->GetAccount().SetAccName("MixedName");
    Players().AddAccNameIndex(p);
    EXPECT_EQ(Players().GetPlayerBySessionID(0x107), p);
    EXPECT_EQ(Players().GetPlayerByPlayerID(7), p);
    EXPECT_EQ(Players().GetPlayerByName("Name7"), p);
    EXPECT_EQ(Players().GetPlayerByName("name7"), nullptr) << "names compare as stored";
    EXPECT_EQ(Players().GetPlayerByAccID("ACC7"), p) << "account IDs in any case";
    EXPECT_EQ(Players().GetPlayerByAccName("mixedNAME"), p);
    EXPECT_EQ(Players().GetPlayerCount(), 1);
    EXPECT_EQ(Players().GetPlayer(0), p);

    // RenamePlayer moves the index entry from the old key to the new one. The test then gives the
    // player object the same name, so that the object and the index agree when the player is
    // deleted.
    Players().RenamePlayer("Name7", "Hero");
    EXPECT_EQ(Players().GetPlayerByName("Name7"), nullptr);
    EXPECT_EQ(Players().GetPlayerByName("Hero"), p);
    p->SetName("Hero");

    Players().DeletePlayer(p, "bye");
    // Each key is looked up again, since an entry left behind would lead to a slot that the next
    // client may already own.
    EXPECT_EQ(Players().GetPlayerBySessionID(0x107), nullptr);
    EXPECT_EQ(Players().GetPlayerByPlayerID(7), nullptr);
    EXPECT_EQ(Players().GetPlayerByName("Hero"), nullptr);
    EXPECT_EQ(Players().GetPlayerByAccID("acc7"), nullptr);
    EXPECT_EQ(Players().GetPlayerByAccName("mixedname"), nullptr);
    EXPECT_EQ(Players().GetPlayerCount(), 0);
    EXPECT_EQ(Players().GetInUseCount(), 0);
}

TEST_F(PlayerManagerServiceTest, ADuplicateSessionIDKeepsTheOlderEntryEvenWhenTheNewerSlotIsDeleted) {
    PlayerObj* older = Named(1);
    // Takes over the session ID of the first player, 0x100 + 1 = 257, so the second insert meets a
    // key that is already present.
    PlayerObj* newer = Connected(1, 1, older->GetSessionID());
    newer->SetPlayerID(2);
    Players().MakePlayerSessionIDIndex(newer);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "PlayerManager::MakePlayerSessionIDIndex SessionID = 257,Player = 2 "
                                              "PlayersBySessionID.AddEx Fail"));
    EXPECT_EQ(Players().GetPlayerBySessionID(257), older);
    // Both slots hold session 257, so removal by key alone would take out the older player's
    // entry. The entry may go only if it belongs to the slot being deleted.
    Players().DeletePlayer(newer, "duplicate");
    EXPECT_EQ(Players().GetPlayerBySessionID(257), older) << "the older session is still reachable";
}

TEST_F(PlayerManagerServiceTest, ANewPoolForgetsThePlayersAndTheMapCountsOfTheOldOne) {
    PlayerObj* p = Named(4);
    p->SetMapID(10);
    p->SetLoginOK(true);
    Players().IncMapCount(10);
    Players().PushPlayerInLoginQueue(p);
    // The player is indexed, counted on a map and queued for login at this point, so the resize
    // has to empty all of these. From here on p is not used; the checks go through keys and counts
    // only.
    Players().SetPoolSize(2);
    EXPECT_EQ(Players().GetPlayerBySessionID(0x104), nullptr);
    EXPECT_EQ(Players().GetPlayerByPlayerID(4), nullptr);
    EXPECT_EQ(Players().GetPlayerCount(), 0);
    EXPECT_EQ(Players().GetLoginQueueCount(), 0);
    EXPECT_EQ(Players().GetMapCountNumber(), 0);
    EXPECT_EQ(Players().GetInUseCount(), 0);
}

TEST_F(PlayerManagerServiceTest, DeletingANeverIndexedPlayerChangesNoIndexAndFreesTheSlot) {
    PlayerObj* named = Named(3);
    // Session 0 and no name or account: its keys are empty, and deleting it must not disturb the
    // entries of the player that is indexed.
    PlayerObj* fresh = Connected(1, 2, 0);
    Players().DeletePlayer(fresh, "never named");
    EXPECT_EQ(Players().GetPlayerBySessionID(named->GetSessionID()), named);
    EXPECT_EQ(Players().GetPlayerByAccID("acc3"), named);
    EXPECT_EQ(Players().GetInUseCount(), 1);
    EXPECT_EQ(Players().AllocPlayer(), fresh) << "the slot given back last comes first";
}

TEST_F(PlayerManagerServiceTest, MapCountsKeepTheirPeakAndOnlyCountedPlayersLeaveThem) {
    Players().IncMapCount(10);
    Players().IncMapCount(10);
    Players().IncMapCount(4);
    Players().DecMapCount(10);
    Players().DecMapCount(99);  // unknown map: nothing
    ASSERT_NE(Players().GetMapCount(10), nullptr);
    EXPECT_EQ(Players().GetMapCount(10)->Count, 1);
    // The map went up to 2 and back to 1; the peak stays at the highest value.
    EXPECT_EQ(Players().GetMapCount(10)->PeakCount, 2);
    EXPECT_EQ(Players().GetMapCount(99), nullptr);
    EXPECT_EQ(Players().GetMapCountNumber(), 2);
    // Map 10 was counted first, but index 0 holds map 4: the order follows the map ID, not the
    // order of arrival.
    EXPECT_EQ(Players().GetMapCountAt(0)->MapID, 4u) << "in map order";

    // Setting LoginOK does not count the player. The 1 still left on map 10 from the calls above
    // stands for this one and is what its deletion takes off.
    PlayerObj* loggedIn = Named(1);
    loggedIn->SetMapID(10);
    loggedIn->SetLoginOK(true);
    PlayerObj* notYet = Named(2);
    notYet->SetMapID(10);  // a map login arrived, but the login never completed
    // DeletePlayer lowers the map count only for a player whose login completed. Otherwise this
    // failed login would take away the place of loggedIn, who is still on the map.
    Players().DeletePlayer(notYet, "login failed");
    EXPECT_EQ(Players().GetMapCount(10)->Count, 1) << "a player never counted is not taken off";
    Players().DeletePlayer(loggedIn, "logout");
    EXPECT_EQ(Players().GetMapCount(10)->Count, 0);
    Players().DecMapCount(10);
    EXPECT_EQ(Players().GetMapCount(10)->Count, 0) << "never below 0";

    EXPECT_EQ(Players().GetPeakOnline(), 2);
    // A reset brings each peak down to the present number, not to 0: map 10 is empty and shows 0,
    // while map 4 still has its one player and shows 1.
    Players().ResetPeaks();
    EXPECT_EQ(Players().GetPeakOnline(), 0);
    EXPECT_EQ(Players().GetMapCount(10)->PeakCount, 0);
    EXPECT_EQ(Players().GetMapCount(4)->PeakCount, 1);
}

TEST_F(PlayerManagerServiceTest, BroadcastsSkipBlockingPlayersAndOtherMaps) {
    PlayerObj* a = Named(1, 1, 10);
    PlayerObj* b = Named(2, 1, 11);
    PlayerObj* c = Named(3, 1, 12);
    PlayerObj* d = Named(4, 1, 13);  // its client left; the RunGate may give index 13 to the next one
    a->SetMapID(5);
    b->SetMapID(6);
    c->SetMapID(5);
    // Blocks the player from both broadcasts, although its map matches the second one.
    c->SetBroadcastBlock(1);
    d->SetMapID(5);
    d->SetClientLeft();
    Players().SendToAllPlayers("all", 3);
    Players().SendToMapPlayers(5, "map", 3);
    std::vector<std::pair<uint16_t, std::string>> got;
    for (const Sent& s : Drain()) {
        EXPECT_EQ(s.head.Type, atNormal);
        got.push_back({s.head.PlayerIndex, s.body});
    }
    // Drain returns the packets oldest first, so the order is checked as well: both open players
    // get "all", then only index 10, the one open player on map 5, gets "map".
    EXPECT_EQ(got, (std::vector<std::pair<uint16_t, std::string>>{{10, "all"}, {11, "all"}, {10, "map"}}));
}

TEST_F(PlayerManagerServiceTest, DisconnectAllDropsEveryClientAndEndsEveryWait) {
    // Never named and in no index, yet it has to be dropped too: the call must go through the
    // slots in use, not through the indexed players.
    PlayerObj* a = Connected(1, 10);
    PlayerObj* b = Named(2, 2, 11);
    Players().DisconnectAll(ET_CENTER_GATE_SERVER_DISCONNECT);
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.head.Type, atKickOutPlayer);
        EXPECT_EQ(s.body, Bytes({1, 4, 103}));
    }
    // No loop runs in this fixture, so the queued error stays where it can be counted: exactly one
    // for each player.
    EXPECT_EQ(a->GetAnswerCount(), 1);
    EXPECT_EQ(b->GetAnswerCount(), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "DisconnectAll 2 Player Logout"));
}

TEST_F(PlayerManagerServiceTest, KeepAlivesGoToNamedPlayersOnceMoreThan7999msHavePassed) {
    PlayerObj* named = Named(1, 1, 10);
    Connected(1, 11);  // not named yet: left alone
    PlayerObj* left = Named(2, 1, 12);  // its client left: index 12 may be the next client's
    left->SetClientLeft();
    named->SetLastKeepAlive(1000);
    left->SetLastKeepAlive(1000);
    // 8999 - 1000 = 7999 is not yet enough; 9000 - 1000 = 8000 is.
    Players().OnSecond(8999);
    EXPECT_TRUE(Drain().empty());
    Players().OnSecond(9000);
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.PlayerIndex, 10);
    EXPECT_EQ(sent[0].body, Bytes({1, 19, 0}));
    // The time stored is the one passed to OnSecond, not the fixture's clock, which still stands
    // at 1000.
    EXPECT_EQ(named->GetLastKeepAlive(), 9000u);
}

TEST_F(PlayerManagerServiceTest, TheInactivityCheckKicksSilentPlayersAnnouncedLongAgo) {
    const uint32_t t0 = 500000;
    PlayerObj* silent = Named(1, 1, 10);
    PlayerObj* answering = Named(2, 1, 11);
    PlayerObj* recent = Named(3, 1, 12);
    silent->SetLastActive(t0 - 1000);
    answering->SetLastActive(t0 - 1000);
    // At the check at t0 + 300000 this player's last activity is 299999 ms old, one short of the
    // limit, so it is spared although it never answered.
    recent->SetLastActive(t0 + 1);
    // Keep-alives are not what this test is about.
    for (PlayerObj* p : {silent, answering, recent}) p->SetLastKeepAlive(t0 + 300000);

    Players().OnSecond(t0);  // the first call only notes its time
    answering->OnOnlineReturn();
    Players().OnSecond(t0 + 299999);
    // Throws away what the earlier calls pushed, so the next Drain holds only the packets of the
    // check itself.
    Drain();
    EXPECT_EQ(service->GetOverTimeKickCount(), 0);

    Players().OnSecond(t0 + 300000);
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 1u) << "only the silent player is kicked";
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_LOGINSERVER);
    // Two little-endian 32-bit values, the reason 22 and the pool index, sent to the login server:
    // the manager asks it for the kick and does not drop the client itself.
    EXPECT_EQ(sent[0].body, Bytes({22, 0, 0, 0}) + U32(static_cast<uint32_t>(silent->GetPoolIndex())));
    EXPECT_EQ(service->GetOverTimeKickCount(), 1);
    // An answer protects a player for one check only; after the reset it has to answer again
    // before the next one.
    EXPECT_EQ(answering->GetOnlineReturnCount(), 0) << "the count starts again";

    Players().OnSecond(t0 + 600000);
    int kicks = 0;
    // By now keep-alives are due as well and land in the same queue, so only packets bound for the
    // login server are counted as kicks.
    for (const Sent& s : Drain()) kicks += s.dir == BALANCESERVER_TO_LOGINSERVER;
    EXPECT_EQ(kicks, 3) << "nobody answered since: all three are kicked now";
}

TEST_F(PlayerManagerServiceTest, TheLoginQueueTellsEveryoneButTheFirstTheirPlaceAndForgetsDeletedSlots) {
    PlayerObj* a = Connected(1, 10);
    PlayerObj* b = Connected(1, 11);
    PlayerObj* c = Connected(1, 12);
    // All three share the default session ID, which does no harm here: they are never indexed by
    // session, and the queue holds the players themselves.
    for (PlayerObj* p : {a, b, c}) Players().PushPlayerInLoginQueue(p);
    Players().RefreshLoginQueue();
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].head.PlayerIndex, 11);
    // The place is the number of players ahead: b has one before it and c has two. The first in
    // line gets no packet.
    EXPECT_EQ(sent[0].body, Bytes({1, 16}) + U32(1));
    EXPECT_EQ(sent[1].head.PlayerIndex, 12);
    EXPECT_EQ(sent[1].body, Bytes({1, 16}) + U32(2));

    // Deleting from the middle must close the gap. If the queue kept b, a later pop would return a
    // slot that is free or already belongs to another client.
    Players().DeletePlayer(b, "left");
    EXPECT_EQ(Players().GetLoginQueueCount(), 2);
    EXPECT_EQ(Players().PopPlayerInLoginQueue(), a);
    EXPECT_EQ(Players().PopPlayerInLoginQueue(), c);
    EXPECT_EQ(Players().PopPlayerInLoginQueue(), nullptr);
}

}  // namespace
}  // namespace MMORPG::playertest
