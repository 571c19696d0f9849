#pragma once
// The console's actions as commands: the HTTP thread queues them, the console
// thread runs them on the controller, which only that thread may drive. A push
// makes the queue's descriptor readable, so the console loop's poll wakes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MMORPG {

class TBalanceServerMainFrm;

enum class EConsoleAction : uint8_t { Start, Stop, Save, Apply, ApplyIocpGate, ApplyIocpMap };

// The action's name in the API path ("start", "apply-iocp-gate", ...).
std::string_view ConsoleActionName(EConsoleAction action);
std::optional<EConsoleAction> ConsoleActionByName(std::string_view name);

struct ConsoleCommand {
    EConsoleAction action;
    std::string remote;  // who asked, for the log
};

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
