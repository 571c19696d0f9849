#pragma once
// Runs a companion program to its end, with a bound on the wait: a program
// that hangs is killed rather than holding up the server's start-up.
#include <cstdint>
#include <string>
#include <vector>

namespace MMORPG {

struct ChildResult {
    enum class State : uint8_t {
        NotStarted,  // `error` says why
        Exited,      // `exitCode` is its exit code
        Signalled,   // `signal` ended it
        TimedOut,    // killed after the wait bound
        Lost,        // its end could not be collected; `error` says why
    };
    State state = State::NotStarted;
    int error = 0;
    int exitCode = 0;
    int signal = 0;
};

// One started program. A program still running when its object goes is
// killed and collected, so no child outlives its owner unseen.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[1..]), standard input from /dev/null
    // and the server's own output. 0, or the system error.
    int Start(const std::string& program, const std::vector<std::string>& args);
    // Waits up to `timeoutMs` for the end; a program still running then is killed.
    ChildResult Wait(uint32_t timeoutMs);
    // The running program's process id, -1 when none.
    int GetPid() const { return m_Pid; }

private:
    int m_Pid = -1;
};

// Start and Wait in one.
ChildResult RunChildProcess(const std::string& program, const std::vector<std::string>& args, uint32_t timeoutMs);

// The command line as text, each part in double quotes, for log lines.
std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace MMORPG
