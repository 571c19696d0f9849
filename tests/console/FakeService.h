/*
 * Implements IServiceControl in memory. What the console sends lands in public lists and
 * last-value fields that a test reads afterwards; figures, playerWatch, players and accounts go
 * the other way and are filled in by the test. The started flag ties the methods together: a
 * successful Start sets it, Stop clears it, and requests such as KickPlayers succeed only while it
 * is set. Nothing is locked, so a test with several threads must order its calls itself.
 */
#pragma once
// A central service stand-in for the console tests: records every call, and
// fails Start as often as a test asks.
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console/IServiceControl.h"
#include "console/ServerState.h"
#include "status/StatusInfo.h"

namespace MMORPG {

class FakeService final : public IServiceControl {
public:
    // Start fills this by position, so the members must keep the order of its argument list, with
    // the state last.
    struct StartCall {
        int32_t maxClients, runGatePort, runGateThreads, mapPort, mapThreads;
        std::string centerIP;
        int32_t centerPort;
        int32_t serverState;  // ServerState while Start ran
    };
    struct OptionCall {
        EEngine engine;
        int32_t id;
        int64_t value;
        bool operator==(const OptionCall&) const = default;
    };

    bool Start(int32_t maxClients, int32_t runGatePort, int32_t runGateThreads, int32_t mapPort, int32_t mapThreads,
               const std::string& centerIP, int32_t centerPort) override {
        // Recorded before the outcome is known, so failed attempts are listed too, and the server
        // state is the one that holds during the call.
        starts.push_back(
            {maxClients, runGatePort, runGateThreads, mapPort, mapThreads, centerIP, centerPort, GetServerState()});
        calls.push_back("Start");
        // Runs before failStarts is read, so the hook can still decide how this very call ends.
        // started has not changed yet.
        if (onStart) onStart();
        // starts already includes this call. With failStarts at 2 the first and second call fail
        // and the third succeeds; with 0 none fails. Clearing starts begins the count again.
        if (failStarts < 0 || static_cast<int>(starts.size()) <= failStarts) return false;
        started = true;
        return true;
    }
    void StartPackProcessThread() override { calls.push_back("StartPackProcessThread"); }
    void Stop() override {
        calls.push_back("Stop");
        started = false;
    }
    bool IsStarted() const override { return started; }
    int32_t PlayerCount() const override { return players; }

    void SetLoginQueueCount(int32_t count) override { loginQueueCount = count; }
    void SetRefreshPlayerQueueInterval(uint32_t ms) override { refreshInterval = ms; }
    void SetServerSupportTime(uint32_t ms) override { supportTime = ms; }
    void SetServerNO(int32_t number) override { serverNO = number; }
    void SetLineNO(int32_t lineNO) override { lineIndex = lineNO - 1; }
    void SetGrading(bool on) override { grading = on; }
    void SetEngineOption(EEngine engine, int32_t id, int64_t value) override {
        // Appended, never overwritten, so repeated settings and their order stay visible; Option
        // finds the latest.
        options.push_back({engine, id, value});
    }
    uint64_t GetEngineStatistic(EEngine engine, int32_t id) const override {
        // Engine and id both show in the result: id 5 gives 1005 for RunGate and 2005 otherwise.
        return engine == EEngine::RunGate ? 1000 + id : 2000 + id;
    }

    bool SendToDataServer(const void* data, int length, uint8_t packType) override {
        // Copies length bytes, so zero bytes inside the packet are kept and the caller's buffer
        // may go.
        dataServerSends.push_back({std::string(static_cast<const char*>(data), static_cast<size_t>(length)), packType});
        return true;
    }
    // One marker figure of each kind, so a report shows where these go.
    void AddLinkFigures(BaseInfoReply& reply) override {
        reply.AddText(94, 2, "FakeCenterGate");
        reply.AddNumber(97, 2, 1);
    }

    WatchFigures GetWatchFigures() override { return figures; }
    bool RequestPlayerWatch(PlayerWindow pool, PlayerWindow online) override {
        watchRequests.push_back({pool, online});
        return started;
    }
    // Null until a test sets it. The object is shared, not copied, so later changes by the test
    // reach whoever holds it.
    std::shared_ptr<const PlayerWatchCopy> LatestPlayerWatch() const override { return playerWatch; }
    // Answers at once, as the scheduler would at its next pass.
    bool FindPlayer(const std::string& accID, std::function<void(int32_t)> answer) override {
        // When stopped, answer is not called at all. Otherwise it runs before this returns, with
        // -1 for an unknown account, and the result is still true.
        if (!started) return false;
        const auto it = accounts.find(accID);
        answer(it == accounts.end() ? -1 : it->second);
        return true;
    }
    bool KickPlayers(const std::vector<int32_t>& poolIndexes, uint8_t reason) override {
        // Records nothing while stopped, unlike WatchPlayer and KickRunGate, which note the call
        // first and then return started.
        if (!started) return false;
        // One entry per player: indexes 3 and 5 with reason 22 give (3, 22) and (5, 22).
        for (const int32_t i : poolIndexes) kicks.push_back({i, reason});
        return true;
    }
    bool WatchPlayer(int32_t poolIndex) override {
        watched.push_back(poolIndex);
        return started;
    }
    bool KickRunGate(int32_t poolIndex) override {
        runGateKicks.push_back(poolIndex);
        return started;
    }
    bool ResetMapPlayers() override {
        ++mapResets;
        return started;
    }
    void ClearGrade() override { ++gradeClears; }
    void SetAllServerVersion(int32_t version) override { versions.push_back(version); }
    bool DeleteFamily(uint32_t family) override {
        families.push_back(family);
        return started;
    }

    // The last value set for an option, or -1.
    int64_t Option(EEngine engine, int32_t id) const {
        // Searches from the back, because options keeps every call: after 10 and then 20 for the
        // same option the answer is 20.
        for (auto it = options.rbegin(); it != options.rend(); ++it)
            if (it->engine == engine && it->id == id) return it->value;
        return -1;
    }

    struct DataServerSend {
        std::string bytes;
        uint8_t packType;
    };
    std::vector<DataServerSend> dataServerSends;
    int failStarts = 0;  // Start calls that fail before one succeeds; -1: all fail
    std::function<void()> onStart;
    std::vector<StartCall> starts;
    std::vector<std::string> calls;
    std::vector<OptionCall> options;
    bool started = false;
    int32_t players = 0;
    int32_t loginQueueCount = -1;
    uint32_t refreshInterval = 0;
    uint32_t supportTime = 0;
    int32_t serverNO = -1;
    // SetLineNO(0) would store -1, so the untouched value lies further off.
    int32_t lineIndex = -100;
    bool grading = false;

    WatchFigures figures;
    std::shared_ptr<PlayerWatchCopy> playerWatch;
    std::vector<std::pair<PlayerWindow, PlayerWindow>> watchRequests;
    std::map<std::string, int32_t> accounts;  // account id -> pool index
    std::vector<std::pair<int32_t, uint8_t>> kicks;
    std::vector<int32_t> watched;
    std::vector<int32_t> runGateKicks;
    std::vector<int32_t> versions;
    std::vector<uint32_t> families;
    int mapResets = 0;
    int gradeClears = 0;
};

}  // namespace MMORPG
