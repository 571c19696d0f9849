// Player flows waiting through the central service and the answers that end
// their waits: which answer succeeds, when a queued answer is delivered, one
// per player and tick, the idle flag, the six waits, and the service stopping.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "players/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "players/ServiceRig.h"

namespace MMORPG {
namespace {

struct Outcome {
    bool ok;
    int32_t errorInfo;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print a readable outcome when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << "{" << o.ok << ", " << o.errorInfo << "}"; }

class ServiceAnswerTest : public ServiceRig {
protected:
    // Records how a wait ended, by pool index.
    void Record(const PlayerObj& player, bool ok) {
        // The error info must be read inside the flow, right after its wait: outside a player flow
        // the call gives -1, and the next wait may replace the value.
        outcomes[player.GetPoolIndex()].push_back({ok, MMORPGServiceAPI::GetLastErrorInfo()});
    }
    // Player i and process i belong together, which lets the tests reach both sides of one flow by
    // the same number.
    PlayerObj& Player(int i) { return *service->GetPlayerManager().GetPlayerByIndex(i); }
    CMicroProcess& Process(int i) { return *service->GetMicroProcessManager().GetProcess(i); }

    std::map<int, std::vector<Outcome>> outcomes;
};

TEST_F(ServiceAnswerTest, AnAnswerEndsTheWaitWithSuccessOnlyForTheAwaitedAction) {
    struct Case {
        int32_t wait, action, errorInfo;
        Outcome expected;
    };
    // A match succeeds and reports 0 even though the answer carried an error code. For any other
    // action the wait fails and passes the answer's code on.
    const std::vector<Case> cases = {
        {paPlayerLoginOK, paPlayerLoginOK, ET_ANSWER_MISMATCH, {true, 0}},
        {paPlayerLogoutOK, paPlayerLoginOK, ET_ANSWER_MISMATCH, {false, ET_ANSWER_MISMATCH}},
        {paChangeMapRequest, paErrorNotice, ET_LOGINSERVER_KICK, {false, ET_LOGINSERVER_KICK}},
    };
    // One flow runs per case; the pool index selects which, so the service is started with as many
    // slots as there are cases.
    flow = [&](PlayerObj& p) { Record(p, MMORPGService::DoCommand(cases[p.GetPoolIndex()].wait, 0)); };
    StartHere(static_cast<int32_t>(cases.size()));
    Passes(1);
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(Process(i).GetState(), psWaitFor);
        service->ServiceDoResponseActionInQueue(&Player(i), cases[i].action, cases[i].errorInfo);
    }
    // Answers are handed out once more than 100 ms have passed since the last round, so 101 is the
    // shortest step that delivers them.
    After(101);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(outcomes[i], std::vector<Outcome>{cases[i].expected}) << "case " << i;
}

TEST_F(ServiceAnswerTest, AnAnswerQueuedBeforeTheWaitIsDeliveredAtTheFirstTickAfterTheWaitBegins) {
    flow = [&](PlayerObj& p) {
        MMORPGServiceAPI::Sleep(1000);
        Record(p, MMORPGServiceAPI::WaitForPlayerLoginOK());
    };
    StartHere(1);
    Passes(1);
    service->ServiceDoResponseActionInQueue(&Player(0), paPlayerLoginOK, 0);
    After(101);  // an answer tick while the flow sleeps
    // The flow is asleep, not waiting, so the round must leave the answer in the queue instead of
    // using it up.
    EXPECT_EQ(Player(0).GetAnswerCount(), 1);
    After(1000);  // the tick comes first, then the flow wakes and begins to wait
    EXPECT_EQ(Process(0).GetState(), psWaitFor);
    EXPECT_EQ(Player(0).GetAnswerCount(), 1);
    EXPECT_TRUE(outcomes.empty());
    After(101);
    EXPECT_EQ(outcomes[0], (std::vector<Outcome>{{true, 0}}));
    EXPECT_EQ(Player(0).GetAnswerCount(), 0);
}

TEST_F(ServiceAnswerTest, OneAnswerPerPlayerAndTickOldestFirstAndADeliveryClearsTheIdleFlag) {
    flow = [&](PlayerObj& p) {
        // Two waits in a row, so that two queued answers each have one to end.
        for (int i = 0; i < 2; ++i) Record(p, MMORPGService::DoCommand(paPlayerLoginOK, 0));
    };
    StartHere(1);
    Passes(1);
    // The older answer doesn't match the awaited action and ends the first wait with false and its
    // code 7. The matching one behind it is left for the second wait.
    service->ServiceDoResponseActionInQueue(&Player(0), paChangeMapOK, 7);
    service->ServiceDoResponseActionInQueue(&Player(0), paPlayerLoginOK, 0);

    EXPECT_TRUE(service->RunOnce()) << "no answer tick yet";
    clock->Advance(101);
    EXPECT_FALSE(service->RunOnce()) << "an answer was delivered";
    EXPECT_EQ(outcomes[0], (std::vector<Outcome>{{false, 7}}));
    // The flow is waiting again and an answer is queued, but no time has passed since the last
    // delivery, so the pass stays idle.
    EXPECT_TRUE(service->RunOnce());
    clock->Advance(100);  // the tick opens only after more than 100 ms
    EXPECT_TRUE(service->RunOnce());
    EXPECT_EQ(outcomes[0].size(), 1u);
    clock->Advance(1);
    EXPECT_FALSE(service->RunOnce());
    EXPECT_EQ(outcomes[0], (std::vector<Outcome>{{false, 7}, {true, 0}}));
    clock->Advance(101);
    EXPECT_TRUE(service->RunOnce()) << "a tick without answers leaves the idle flag";
}

TEST_F(ServiceAnswerTest, TheSixWaitsWaitForTheirActionsWithTheirTimeOuts) {
    struct Wait {
        bool (*func)();
        int32_t action;
        uint32_t timeoutMs;
    };
    // Actions and time limits are written as plain numbers, so a changed enumerator or limit fails
    // here. A limit of 0 means the wait has none, and its wake tick stays 0.
    const std::vector<Wait> waits = {
        {&MMORPGServiceAPI::WaitForChangeMapRequest, 112, 0}, {&MMORPGServiceAPI::WaitForChangeMapOK, 113, 600000},
        {&MMORPGServiceAPI::WaitForStartChangeMap, 118, 600000}, {&MMORPGServiceAPI::WaitForCanChangeMap, 121, 10000},
        {&MMORPGServiceAPI::WaitForPlayerLoginOK, 123, 0}, {&MMORPGServiceAPI::WaitForPlayerLogoutOK, 146, 0},
    };
    flow = [&](PlayerObj& p) { Record(p, waits[p.GetPoolIndex()].func()); };
    StartHere(static_cast<int32_t>(waits.size()));
    const uint32_t start = clock->NowMs();
    Passes(1);
    for (size_t i = 0; i < waits.size(); ++i) {
        EXPECT_EQ(Process(i).GetState(), psWaitFor) << i;
        EXPECT_EQ(Process(i).GetWaitAction(), waits[i].action) << i;
        EXPECT_EQ(Process(i).GetWakeTick(), waits[i].timeoutMs ? start + waits[i].timeoutMs : 0u) << i;
    }
    // A wait is still good at exactly 10000 ms and times out one millisecond later. Just the wait
    // for action 121, at index 3, is that short.
    After(10000);
    EXPECT_TRUE(outcomes.empty());
    After(1);
    EXPECT_EQ(outcomes, (std::map<int, std::vector<Outcome>>{{3, {{false, SYSERROR_TIMEOUT}}}}));
}

TEST_F(ServiceAnswerTest, StopEndsEveryWaitAndNoLaterWaitCanBegin) {
    // Stop ends the first wait. The flow then runs on and tries a second, which must be refused at
    // once or Stop would never see the flow finish.
    flow = [&](PlayerObj& p) {
        Record(p, MMORPGServiceAPI::WaitForPlayerLoginOK());
        Record(p, MMORPGServiceAPI::WaitForPlayerLogoutOK());
    };
    StartHere(2);
    Passes(1);
    service->Stop();
    EXPECT_FALSE(service->IsStarted());
    const std::vector<Outcome> expected = {{false, SYSERROR_PROCESS_EXIT}, {false, SYSERROR_PROCESS_EXIT}};
    EXPECT_EQ(outcomes[0], expected);
    EXPECT_EQ(outcomes[1], expected);
    // Action 146 is the second wait, logged once by each of the two flows; the first waits began
    // properly and leave no such line.
    EXPECT_EQ(log.Count(ELogLevel::Error, "MMORPGService::DoCommand Error, state = 2, Action = 146"), 2);
    EXPECT_EQ(Player(0).GetMicroProcess(), nullptr) << "no slot keeps a destroyed process";
}

TEST_F(ServiceAnswerTest, EveryProcessIsBoundToThePlayerOfItsSlot) {
    StartHere(3);
    // The pool shrinks before the first pass, which is when the processes look for their players.
    // Process 2 finds none and exits.
    service->GetPlayerManager().SetPoolSize(2);  // the last process finds no player
    Passes(1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Player(i).GetMicroProcess(), &Process(i));
        EXPECT_EQ(Process(i).GetPlayer(), &Player(i));
    }
    EXPECT_EQ(Process(2).GetState(), psExit);
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "MMORPGServiceAPI::OnCreatePlayer, curPlayer = Null, index = 2"));
}

TEST_F(ServiceAnswerTest, AnAnswerToAProcessThatDoesNotWaitIsLoggedAndChangesNothing) {
    flow = [&](PlayerObj&) { MMORPGServiceAPI::Sleep(100000); };
    StartHere(1);
    Passes(1);
    Player(0).SetSessionID(9);
    Player(0).SetPlayerID(77);
    // A marker for the result of an earlier wait, so that an answer which wrongly overwrites it is
    // noticed.
    Process(0).SetErrorInfo(SYSERROR_TIMEOUT);
    // Called directly, past the queue, because a queued answer would be held back until the flow
    // waits.
    service->ServiceDoResponseAction(&Player(0), &Process(0), paPlayerLoginOK, ET_ANSWER_MISMATCH);
    EXPECT_TRUE(log.Contains(ELogLevel::Error,
                             "MMORPGService::ServiceDoResponseAction SessionID = 9,PlayerID = 77,State(4 )!= psWaitFor(3)"));
    EXPECT_EQ(Process(0).GetState(), psSleep);
    EXPECT_EQ(Process(0).GetErrorInfo(), SYSERROR_TIMEOUT) << "the reason of the last wait stays readable";
    // Without a process the call returns quietly: the count below is still the one line from the
    // answer above.
    service->ServiceDoResponseAction(&Player(0), nullptr, paPlayerLoginOK, 0);  // nothing to answer
    EXPECT_EQ(log.Count(ELogLevel::Error, "ServiceDoResponseAction"), 1);
}

TEST(ServiceWaitTest, AWaitOutsideAPlayerFlowFails) {
    LogCapture log;
    // This test runs on no process at all, so the wait must return false instead of blocking the
    // thread. The log shows state -1 for the missing process.
    EXPECT_FALSE(MMORPGService::DoCommand(paPlayerLoginOK, 0));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "MMORPGService::DoCommand Error, state = -1, Action = 123"));
    EXPECT_EQ(MMORPGServiceAPI::GetLastErrorInfo(), -1);
    MMORPGServiceAPI::Sleep(10);  // returns at once
}

}  // namespace
}  // namespace MMORPG
