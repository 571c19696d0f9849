#pragma once
// The console's actions as commands: the HTTP thread queues them, the console
// thread runs them on the controller, which only that thread may drive. A push
// makes the queue's descriptor readable, so the console loop's poll wakes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MMORPG {

class TBalanceServerMainFrm;

enum class EConsoleAction : uint8_t {
    Start,
    Stop,
    Save,
    Apply,
    ApplyIocpGate,
    ApplyIocpMap,
    // The watch views' actions: players, connections, statistics and switches.
    FindPlayer,
    KickPlayers,
    WatchPlayer,
    KickRunGate,
    EnableWatch,
    ClearGrade,
    ResetMapPlayer,
    ForceVersion,
    DeleteFamily,
    DebugModule,
    // A settings key's new value, in memory until Save.
    SetSetting,
};

// The action's name in the API path ("start", "apply-iocp-gate", ...).
std::string_view ConsoleActionName(EConsoleAction action);
std::optional<EConsoleAction> ConsoleActionByName(std::string_view name);

// What an action acts on, checked by the HTTP thread before it is queued.
struct ConsoleArgs {
    std::string accID = {};             // FindPlayer
    std::vector<int32_t> indexes = {};  // KickPlayers: pool slots; WatchPlayer, KickRunGate: the one slot
    int64_t number = 0;            // ForceVersion: 1 or 2; DeleteFamily: the family
    bool on = false;               // EnableWatch, DebugModule
    std::string key = {};          // SetSetting: the key, its value in `number` or `text`
    std::string text = {};
};

// The answer of FindPlayer: the pool index (-1: no such player), or nothing
// when the service is not running.
using FindPlayerReply = std::promise<std::optional<int32_t>>;

struct ConsoleCommand {
    EConsoleAction action;
    std::string remote;  // who asked, for the log
    ConsoleArgs args = {};
    std::shared_ptr<FindPlayerReply> found = {};
};

// The kick reason of the operator's "踢人下线".
inline constexpr uint8_t kConsoleKickReason = 22;

class ConsoleCommandQueue {
public:
    // A page cannot need more in flight; beyond it a request is refused.
    static constexpr size_t kMaxPending = 64;

    ConsoleCommandQueue();
    ~ConsoleCommandQueue();
    ConsoleCommandQueue(const ConsoleCommandQueue&) = delete;
    ConsoleCommandQueue& operator=(const ConsoleCommandQueue&) = delete;

    // Any thread; false when kMaxPending are waiting.
    bool Push(ConsoleCommand command);
    // Console thread: every waiting command, oldest first; clears the wake.
    std::vector<ConsoleCommand> TakeAll();
    // Readable while commands wait (for poll).
    int WakeFd() const { return m_EventFd; }

private:
    std::mutex m_Mutex;
    std::deque<ConsoleCommand> m_Pending;
    int m_EventFd = -1;
};

// Console thread: logs the action with who asked and presses its button.
void RunConsoleCommand(TBalanceServerMainFrm& frm, const ConsoleCommand& command);

}  // namespace MMORPG
