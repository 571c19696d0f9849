#pragma once
// Starts programs with posix_spawn (safe in a threaded process, unlike fork
// followed by anything but exec) and collects their end with a bound on the
// wait: a program that hangs is killed rather than holding up its starter.
#include <cstdint>
#include <optional>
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

// What a program gets besides its arguments; the default is what the
// server's companion programs get: the starter's output and environment.
struct ChildSetup {
    // Standard output and error go to this file, created or emptied; empty:
    // to the starter's own.
    std::string outputFile;
    // Variables of the starter's environment the program does not get (the
    // starter's own environment is left as it is).
    std::vector<std::string> withoutEnv;
};

// One started program. A program still running when its object goes is
// killed and collected, so no child outlives its owner unseen.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[1..]) and standard input from
    // /dev/null. 0, or the system error (an output file that cannot be opened
    // is one: nothing is started then).
    int Start(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup = {});
    // Waits up to `timeoutMs` for the end; a program still running then is killed.
    ChildResult Wait(uint32_t timeoutMs);
    // Waits up to `timeoutMs` for the end: its result, or nothing while the
    // program still runs (it is left running).
    std::optional<ChildResult> WaitExit(uint32_t timeoutMs);
    // Sends `signal` to the running program; false when none runs.
    bool Signal(int signal) const;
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
