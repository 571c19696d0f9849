// The life loop of player slots driven pass by pass with the manual clock:
// the login, the session endings of every wait with their info texts, the
// kick sequence as the client and the login server see it on the wire, the
// bound of the logout wait, and the service stopping.
#include "players/PlayerGameLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "players/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "players/ServiceRig.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"

namespace MMORPG {
namespace {

// Built from a pair of iterators, so zero bytes stay part of the string: {1, 0} has length 2,
// where a C string would end after the 1.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test follows one pattern: Start brings up the slots and the two peers, Client, Gaming or
// LoggingOut puts the next free slot into the wait under test, an answer is queued, and After
// moves the clock until the loops have reacted. Loop states and log texts are checked first;
// RunThreads follows only where a test goes on to read what the peers and the center gate
// received. Slots are taken in index order, so the first helper call works on slot 0, the second
// on slot 1, and so on.
class PlayerGameLogicTest : public ServiceRig {
protected:
    void SetUp() override {
        ServiceRig::SetUp();
        // Installed before Start, so the pass that Start runs already takes each loop to the login
        // wait of this logic.
        logic.Install(*service);
    }

    // `pool` slots, a RunGate and a map server connected; every loop waits for its login.
    void Start(int32_t pool) {
        StartHere(pool);
        // The peer is kept for reading frames and the slot number for Client, which ties each
        // player to these two connections. Without that tie the kicks and the enter-world packet
        // would not reach the peers read here.
        auto [rg, rgSlot] = ConnectQuietly(service->GetServerCore().GetRunGateCore());
        runGatePeer = rg;
        runGateSlot = rgSlot;
        auto [ms, msSlot] = ConnectQuietly(service->GetServerCore().GetMapServerCore());
        mapPeer = ms;
        mapSlot = msSlot;
        Passes(1);
    }

    PlayerManager& Players() { return service->GetPlayerManager(); }
    PlayerObj& Player(int i) { return *Players().GetPlayerByIndex(i); }
    // The process index equals the pool index, so Process(i) is the loop that serves Player(i).
    CMicroProcess& Process(int i) { return *service->GetMicroProcessManager().GetProcess(i); }

    // A client taken by the RunGate service on the next free slot, its session
    // registered, as the login server leaves it before the login completes.
    PlayerObj& Client() {
        PlayerObj* p = Players().AllocPlayer();
        EXPECT_NE(p, nullptr);
        // The pool index is added to a different base for each ID, so a packet or log line tells
        // which slot it belongs to. Slot 1 gets session 0x101, player 501, RunGate index 21 and
        // map server index 41.
        const int i = p->GetPoolIndex();
        p->SetRunGate(static_cast<int32_t>(runGateSlot), IServerObj::kFirstSerial);
        p->SetIndexInRunGate(20 + i);
        p->SetSessionID(0x100 + i);
        p->SetPlayerID(500 + i);
        p->SetAccID("acc" + std::to_string(i));
        p->SetMapID(kMap);
        p->SetMapServer(static_cast<int32_t>(mapSlot), IServerObj::kFirstSerial);  // the registry of these tests knows no maps
        p->SetIndexInMapServer(40 + i);
        return *p;
    }
    // A client whose login completed: its loop waits for a change-map request.
    PlayerObj& Gaming() {
        PlayerObj& p = Client();
        // The awaited action alone makes the wait succeed; the ET_ANSWER_MISMATCH passed with it
        // does not turn the login into an error.
        Answer(p, paPlayerLoginOK, ET_ANSWER_MISMATCH);
        EXPECT_EQ(p.GetStateText(), "Player Gaming");
        return p;
    }
    // A client in the logout wait (the change-map request wait ended otherwise).
    PlayerObj& LoggingOut() {
        PlayerObj& p = Gaming();
        // 106 is neither the login server's kick nor the gate loss, the two errors that free the
        // slot in this wait, so the loop goes on to the logout wait.
        Answer(p, paErrorNotice, 106);
        EXPECT_EQ(p.GetStateText(), "WaitForPlayerLogoutOK");
        return p;
    }
    // Queues an answer and runs the answer tick that delivers it.
    void Answer(PlayerObj& p, int32_t action, int32_t errorInfo) {
        // After moves the clock for every slot, not just for p. Slots that are already waiting or
        // asleep grow older by one answer tick with each call, which matters to tests that measure
        // a time-out or a delay.
        service->ServiceDoResponseActionInQueue(&p, action, errorInfo);
        After(MMORPGService::kAnswerTickMs + 1);
    }
    // Matches part of a log line from anywhere in the test so far. It proves that some slot was
    // freed with this text, not which one, and a longer text with the same beginning passes too.
    bool Freed(const std::string& info) const { return log.Contains(ELogLevel::Info, ", info = " + info); }
    // 0 stands for a loop that is not waiting, for example one asleep in its kick sequence, so
    // such a loop does not pass for one that waits for a login.
    int WaitAction(int i) { return Process(i).GetState() == psWaitFor ? Process(i).GetWaitAction() : 0; }

    // The next `n` frames a RunGate or map server peer receives, heartbeats left out.
    static std::vector<ReceivedPacket> Frames(TestPeer& peer, size_t n) {
        std::vector<ReceivedPacket> out;
        // Heartbeats do not count towards n, so the loop may read more than n packets. When the
        // peer runs dry the result is shorter than n, so callers check the size before they index
        // it.
        while (out.size() < n) {
            ReceivedPacket p = ReadPacket(peer);
            if (p.head.Type == 0) break;  // nothing more came
            if (p.head.Type != atHeart) out.push_back(p);
        }
        return out;
    }
    std::vector<ReceivedPacket> RunGateFrames(size_t n) { return Frames(*runGatePeer, n); }
    // The next `n` packets the center gate receives for server type `dest`
    // (any but heartbeats when 0).
    std::vector<ReceivedPacket> ClusterPackets(size_t n, uint8_t dest = 0) {
        std::vector<ReceivedPacket> out;
        // `want` counts all packets and `out` only the matching ones. Each round asks for a list
        // one longer and looks at its last entry alone, so no packet is judged twice; a list
        // shorter than `want` means that the gate got nothing more.
        for (size_t want = 1; out.size() < n; ++want) {
            const auto all = GatePackets(want);
            if (all.size() < want) break;
            const ReceivedPacket& p = all[want - 1];
            if (p.head.Type != atHeart && (dest == 0 || p.head.DestServerType == dest)) out.push_back(p);
        }
        return out;
    }

    static constexpr uint32_t kMap = 1001;
    PlayerGameLogic logic;
    TestPeer* runGatePeer = nullptr;
    uint32_t runGateSlot = 0;
    TestPeer* mapPeer = nullptr;
    uint32_t mapSlot = 0;
};

TEST_F(PlayerGameLogicTest, AFreeSlotWaitsForItsLoginAndALoginWakesOnlyItsOwnSlot) {
    Start(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(WaitAction(i), paPlayerLoginOK) << i;
        EXPECT_EQ(Process(i).GetWakeTick(), 0u) << "no time-out";
        EXPECT_EQ(Player(i).GetStateText(), "WaitForConnect");
    }
    // A free slot may stay unused for any length of time, so the login wait must survive a long
    // idle stretch without ending in an error.
    After(3600000);
    EXPECT_EQ(WaitAction(0), paPlayerLoginOK) << "an hour later";

    Client();
    PlayerObj& b = Client();
    // Only slot 1 is answered. Slot 0 has a client too, so its unchanged wait shows that an answer
    // reaches its own slot and no other.
    Answer(b, paPlayerLoginOK, ET_ANSWER_MISMATCH);
    EXPECT_EQ(WaitAction(0), paPlayerLoginOK);
    EXPECT_EQ(WaitAction(1), paChangeMapRequest);
    EXPECT_TRUE(b.GetLoginOK());
    EXPECT_FALSE(Player(0).GetLoginOK());
    ASSERT_NE(Players().GetMapCount(kMap), nullptr);
    // Both clients carry kMap, yet the count is 1: a player is counted on its map when the login
    // completes, not when the map ID is set.
    EXPECT_EQ(Players().GetMapCount(kMap)->Count, 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "state : WaitForConnect -> WaitForPlayerLoginOK OK!"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "state : WaitForPlayerLoginOK OK! -> Player Gaming"));

    RunThreads();
    const auto login = ClusterPackets(1, stLoginServer);
    ASSERT_EQ(login.size(), 1u);
    // Session 0x101 is 0x100 + 1, and the 41 in the map server's header below is 40 + 1; both name
    // slot 1.
    EXPECT_TRUE(SameHead(login[0].head, MakeHead(atInner, stBalanceServer, stLoginServer, 0x101)));
    EXPECT_EQ(login[0].body, Bytes({1, 0}));
    const auto frames = Frames(*mapPeer, 1);
    ASSERT_EQ(frames.size(), 1u);
    const ReceivedPacket& enter = frames[0];
    EXPECT_TRUE(SameHead(enter.head, MakeHead(atWorldLogic, stBalanceServer, stMapServer, 0x101, 41)));
    EXPECT_EQ(enter.body, Bytes({1, 21, 0}));
}

TEST_F(PlayerGameLogicTest, ALoginOKForAPlayerTheMapAlreadyLetGoSendsNoEnterWorld) {
    Start(1);
    PlayerObj& p = Client();
    p.SetSavedOut(true);  // the login server ended the session while its login OK waited for the tick
    // The answer is still taken as a success and the loop moves on to playing; the saved-out mark
    // holds back just the packet to the map server.
    Answer(p, paPlayerLoginOK, ET_ANSWER_MISMATCH);
    EXPECT_EQ(p.GetStateText(), "Player Gaming") << "its kick ends the session from there";
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "SessionID = 0x100 saved out before its login completed: no enter-world"));

    RunThreads();
    const auto login = ClusterPackets(1, stLoginServer);
    // The login server's packet is read first. It shows that the queued packets do go out, so the
    // empty read from the map server means silence and not a send that has yet to happen.
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].body, Bytes({1, 0})) << "the login server still hears the login is done";
    EXPECT_TRUE(Frames(*mapPeer, 1).empty()) << "the map server hears nothing of a player it let go";
}

TEST_F(PlayerGameLogicTest, EveryEndingOfTheLoginWaitKicksTheClientAndFreesTheSlotWithItsCause) {
    struct Case {
        int32_t errorInfo;
        uint8_t reason;  // of the kick sequence, 0 when none runs
        std::string info;
    };
    const std::vector<Case> cases = {
        {ET_LOGINSERVER_KICK, 33, "ET_LOGINSERVER_KICK"},  // the login server's own reason
        {ET_LOGINSERVER_DISCONNECT, 94, "ET_LOGINSERVER_DISCONNECT"},
        {ET_CENTER_GATE_SERVER_DISCONNECT, 95, "ET_CENTER_GATE_SERVER_DISCONNECT"},
        {146, 0, "WaitForPlayerLoginOK Error"},
    };
    const int n = static_cast<int>(cases.size());
    Start(n);
    for (int i = 0; i < n; ++i) Client();
    // The login server's kick takes its reason from the player, so slot 0 needs one set. The
    // reasons 94 and 95 of the next two cases come from the error itself.
    Player(0).SetKickReason(33);
    // All four answers are queued before the clock moves, so one tick delivers them and the three
    // kick sequences run side by side. That is why the RunGate later sees three notices followed
    // by three kicks, not notice and kick in turn.
    for (int i = 0; i < n; ++i) service->ServiceDoResponseActionInQueue(&Player(i), paErrorNotice, cases[i].errorInfo);
    After(MMORPGService::kAnswerTickMs + 1);

    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "state : WaitForConnect -> WaitForPlayerLoginOK Error:146"));
    // The unexpected error runs no kick sequence: slot 3 is freed in the same tick and waits for
    // the next login while the other three are still asleep.
    EXPECT_TRUE(Freed("WaitForPlayerLoginOK Error"));
    EXPECT_EQ(WaitAction(3), paPlayerLoginOK) << "the loop starts over";
    EXPECT_EQ(logic.GetLastErrorInfo(), 146);
    // The sleep ends only when more than kKickNoticeDelayMs has passed. At exactly that age the
    // three slots are still taken; one millisecond later they are free.
    After(PlayerGameLogic::kKickNoticeDelayMs);
    EXPECT_EQ(Players().GetInUseCount(), 3) << "the kicked clients have a second to read the notice";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Process(i).GetState(), psSleep) << i;
    After(1);
    for (const Case& c : cases) EXPECT_TRUE(Freed(c.info)) << c.info;
    EXPECT_EQ(Players().GetInUseCount(), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(WaitAction(i), paPlayerLoginOK) << i;

    RunThreads();
    const auto frames = RunGateFrames(6);
    ASSERT_EQ(frames.size(), 6u);
    // frames[i] is the notice of slot i, sent as a normal packet for the client to read, and
    // frames[3 + i] is the kick that ends its connection. Both carry the same body with the reason
    // as third byte.
    for (int i = 0; i < 3; ++i) {
        const std::string notice = Bytes({1, 4, cases[i].reason});
        EXPECT_TRUE(SameHead(frames[i].head, MakeHead(atNormal, stBalanceServer, stRunGate, 0x100 + i, 20 + i))) << i;
        EXPECT_EQ(frames[i].body, notice) << i;
        EXPECT_TRUE(SameHead(frames[3 + i].head, MakeHead(atKickOutPlayer, stBalanceServer, stRunGate, 0x100 + i, 20 + i))) << i;
        EXPECT_EQ(frames[3 + i].body, notice) << i;
    }
    // Each kick sequence leaves a log record with the data server; the unexpected
    // error asks the login server to kick with reason 64.
    const auto cluster = ClusterPackets(4);
    ASSERT_EQ(cluster.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cluster[i].head.DestServerType, stDataServer) << i;
    EXPECT_TRUE(SameHead(cluster[3].head, MakeHead(atKickOutPlayer, stBalanceServer, stLoginServer, 0x103)));
    // Two little-endian 32-bit values: the reason 64, then the pool index 3. Session 0x103 in the
    // header names the same slot.
    EXPECT_EQ(cluster[3].body, Bytes({64, 0, 0, 0, 3, 0, 0, 0}));
    // The metrics count the kicks this server decided, not the login server's own.
    EXPECT_EQ(service->GetPlayerCounters().Kicks(),
              (std::vector<std::pair<uint8_t, uint64_t>>{{64, 1}, {94, 1}, {95, 1}}));
}

TEST_F(PlayerGameLogicTest, TheChangeMapRequestWaitFreesTheSlotOnAKickOrGateLossAndOtherwiseEndsTheSession) {
    struct Case {
        int32_t action, errorInfo;
        int32_t nextWait;  // what the loop waits for afterwards
        const char* info;  // the slot was freed with it, or null
    };
    const std::vector<Case> cases = {
        {paErrorNotice, ET_LOGINSERVER_KICK, paPlayerLoginOK, "ET_LOGINSERVER_KICK"},
        {paErrorNotice, ET_CENTER_GATE_SERVER_DISCONNECT, paPlayerLoginOK, "RazozIdaziz Disconnect!"},
        {paErrorNotice, ET_LOGINSERVER_DISCONNECT, paPlayerLogoutOK, nullptr},
        {paErrorNotice, 146, paPlayerLogoutOK, nullptr},
        {paChangeMapRequest, ET_ANSWER_MISMATCH, paChangeMapRequest, nullptr},  // not moved yet: keeps playing
    };
    const int n = static_cast<int>(cases.size());
    Start(n);
    for (int i = 0; i < n; ++i) Gaming();
    // A destination other than kMap, so that the log line of the map change shows both ends, from
    // 1001 to 2002.
    Player(4).SetDestMapID(2002);
    for (int i = 0; i < n; ++i) service->ServiceDoResponseActionInQueue(&Player(i), cases[i].action, cases[i].errorInfo);
    After(MMORPGService::kAnswerTickMs + 1);

    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(WaitAction(i), cases[i].nextWait) << i;
        // A slot stays taken exactly when its case has no info text, so cases 0 and 1 are free
        // again and cases 2 to 4 keep their player.
        EXPECT_EQ(Player(i).IsInUse(), cases[i].info == nullptr) << i;
        if (cases[i].info) {
            EXPECT_TRUE(Freed(cases[i].info)) << i;
        } else {
            EXPECT_TRUE(log.Contains(ELogLevel::Warn, std::to_string(500 + i) + " 结束切换地图")) << i;
        }
    }
    // The exact count catches a slot freed by mistake, which the search for single texts would
    // miss.
    EXPECT_EQ(log.Count(ELogLevel::Info, ", info = "), 2);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "504 玩家切换地图开始 from: 1001 to 2002"));
    EXPECT_EQ(Player(4).GetStateText(), "Player Gaming");
    // Logged once when the login completed and once more when the loop came back to the same wait
    // after the request.
    EXPECT_EQ(log.Count(ELogLevel::Warn, "504 等待开始切换地图"), 2);
    // In the login wait the same two errors send a notice and sleep first; a playing slot is freed
    // without either.
    EXPECT_FALSE(log.Contains(ELogLevel::Warn, "SendToRunGateKickOutPlayerNotify")) << "no kick sequence";
}

TEST_F(PlayerGameLogicTest, TheLogoutWaitEndsWithTheLoginServersKickOrWithTheErrorItReceived) {
    struct Case {
        int32_t action, errorInfo;
        std::string info;
    };
    const std::vector<Case> cases = {
        {paErrorNotice, ET_LOGINSERVER_KICK, "WaitForPlayerLogoutOK OK"},
        {paPlayerLogoutOK, ET_ANSWER_MISMATCH, "WaitForPlayerLogoutOK OK"},  // a success counts as the kick
        {paErrorNotice, 146, "WaitForPlayerLogoutOK Error:146"},
    };
    const int n = static_cast<int>(cases.size());
    Start(n);
    // Each call runs two answer ticks, so slot 0 has already spent four of them in its logout wait
    // when slot 2 enters its own. The set-up has to stay well within kLogoutWaitMs.
    for (int i = 0; i < n; ++i) LoggingOut();
    for (int i = 0; i < n; ++i) service->ServiceDoResponseActionInQueue(&Player(i), cases[i].action, cases[i].errorInfo);
    After(MMORPGService::kAnswerTickMs + 1);

    EXPECT_EQ(log.Count(ELogLevel::Info, ", info = WaitForPlayerLogoutOK OK"), 2);
    EXPECT_TRUE(Freed("WaitForPlayerLogoutOK Error:146"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "state : WaitForPlayerLogoutOK -> WaitForPlayerLogoutOK Error:146"))
        << "the last state of the session names the error";
    // All three slots are free after the one answer tick: these endings have no notice delay.
    EXPECT_EQ(Players().GetInUseCount(), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(WaitAction(i), paPlayerLoginOK) << i;
}

TEST_F(PlayerGameLogicTest, AGateLossFreesPlayingSlotsAtOnceAndKicksTheOthersFirst) {
    Start(3);
    Client();
    Gaming();
    LoggingOut();
    // Slot 0 is in the login wait, slot 1 plays and slot 2 is in the logout wait. The call sends
    // each client a RunGate kick at once and queues the error for each loop, which then ends in
    // its own way.
    Players().DisconnectAll(ET_CENTER_GATE_SERVER_DISCONNECT);
    After(MMORPGService::kAnswerTickMs + 1);
    EXPECT_TRUE(Freed("RazozIdaziz Disconnect!"));
    EXPECT_EQ(Players().GetInUseCount(), 2);
    After(PlayerGameLogic::kKickNoticeDelayMs + 1);
    EXPECT_TRUE(Freed("ET_CENTER_GATE_SERVER_DISCONNECT"));
    EXPECT_TRUE(Freed("LoginServer Disconnect"));
    EXPECT_EQ(Players().GetInUseCount(), 0);

    RunThreads();
    // Seven frames: three immediate kicks with 103, then two notices and two kicks with reason 95
    // from the sequences of slots 0 and 2.
    const auto frames = RunGateFrames(7);
    ASSERT_EQ(frames.size(), 7u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].head.Type, atKickOutPlayer) << "the RunGate drops every client at once";
        EXPECT_EQ(frames[i].body, Bytes({1, 4, 103}));
    }
    // Pairs of RunGate index and packet type. Index 21 is absent because the playing slot 1 was
    // freed without a sequence.
    const std::vector<std::pair<uint16_t, uint8_t>> sequence = {{20, atNormal}, {22, atNormal}, {20, atKickOutPlayer},
                                                                 {22, atKickOutPlayer}};
    for (size_t k = 0; k < sequence.size(); ++k) {
        EXPECT_EQ(frames[3 + k].head.PlayerIndex, sequence[k].first) << k;
        EXPECT_EQ(frames[3 + k].head.Type, sequence[k].second) << k;
        EXPECT_EQ(frames[3 + k].body, Bytes({1, 4, 95})) << k;
    }
}

TEST_F(PlayerGameLogicTest, AfterALoginServerLossAPlayingSlotIsFreedByTheLogoutBound) {
    Start(3);
    Client();
    Gaming();
    LoggingOut();
    Players().DisconnectAll(ET_LOGINSERVER_DISCONNECT);
    After(MMORPGService::kAnswerTickMs + 1);
    // Unlike the gate loss, this error does not free a playing slot: it moves to the logout wait,
    // where only the time bound is left to end it.
    EXPECT_EQ(Player(1).GetStateText(), "WaitForPlayerLogoutOK") << "nothing will ever answer this wait";
    After(PlayerGameLogic::kKickNoticeDelayMs + 1);
    EXPECT_TRUE(Freed("ET_LOGINSERVER_DISCONNECT"));
    EXPECT_TRUE(Freed("LoginServer Disconnect"));
    EXPECT_EQ(Players().GetInUseCount(), 1);

    // The slot's logout wait began with the first tick above.
    After(PlayerGameLogic::kLogoutWaitMs - PlayerGameLogic::kKickNoticeDelayMs - 1);
    // The wait is now (kKickNoticeDelayMs + 1) + (kLogoutWaitMs - kKickNoticeDelayMs - 1) =
    // kLogoutWaitMs old, which is not yet over the bound. The next millisecond is, and the slot is
    // freed with error 1.
    EXPECT_TRUE(Player(1).IsInUse());
    After(1);
    EXPECT_TRUE(Freed("WaitForPlayerLogoutOK Error:1"));
    EXPECT_EQ(Players().GetInUseCount(), 0);
    EXPECT_EQ(WaitAction(1), paPlayerLoginOK);
}

TEST_F(PlayerGameLogicTest, StoppingTheServiceEndsEveryLoopAndLeavesTheSlotsTaken) {
    Start(4);
    Client();
    Gaming();
    LoggingOut();
    Client();
    // With this the four slots cover four places where a stop can meet a loop: login wait,
    // playing, logout wait and the sleep between notice and kick.
    Answer(Player(3), paErrorNotice, ET_LOGINSERVER_KICK);  // asleep in its kick sequence
    ASSERT_EQ(Process(3).GetState(), psSleep);
    const int freedBefore = log.Count(ELogLevel::Info, ", info = ");
    service->Stop();
    // A stop ends the loops without giving the slots back, so all four stay in use and no further
    // line with an info text is logged.
    EXPECT_EQ(Players().GetInUseCount(), 4);
    EXPECT_EQ(log.Count(ELogLevel::Info, ", info = "), freedBefore);
    // The " id" at the end of the text matters: without it the search would also match the log
    // line of the notice, SendToRunGateKickOutPlayerNotify, which this slot may already have
    // written.
    EXPECT_FALSE(log.Contains(ELogLevel::Warn, "PlayerObj::SendToRunGateKickOutPlayer id")) << "the kick ends with the stop";
    EXPECT_EQ(logic.GetLastErrorInfo(), SYSERROR_PROCESS_EXIT);
}

}  // namespace
}  // namespace MMORPG
