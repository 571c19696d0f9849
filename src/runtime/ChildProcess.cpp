/*
 * Runs a child program from spawn to collection while keeping its process id in m_Pid. Start
 * builds arguments and environment and spawns; Wait and WaitExit first watch for the end without
 * collecting it, then Reap takes the status and turns it into a ChildResult. Leaving the ended
 * child uncollected in between keeps its id from being reused. Wait kills at the bound, WaitExit
 * leaves the program running, and the destructor uses Wait to finish off what remains.
 */
#include "runtime/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

extern char** environ;

namespace MMORPG {
namespace {

// Gives a descriptor that becomes readable when the process ends, or -1, which sends WaitForEnd to
// its polling loop.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Waits until the child can be reaped or the bound passes; true when it ended.
bool WaitForEnd(pid_t pid, uint32_t timeoutMs) {
    const int pidfd = OpenPidFd(pid);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int rc;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The remaining time is worked out anew after each interruption, so signals do not
            // lengthen the wait. The lower limit of 0 matters because poll takes a negative
            // timeout as endless.
            rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        return rc == 1;
    }
    // Kernels without process descriptors: look every 10 ms.
    siginfo_t info{};
    // The bound is met in steps of 10: with 25 ms it looks at 0, 10, 20 and 30 and then gives up.
    // With 0 it looks exactly once.
    for (uint32_t waited = 0;; waited += 10) {
        // With WNOHANG, waitid also succeeds while the child still runs; the cleared id tells that
        // case from a real end.
        info.si_pid = 0;
        // WNOWAIT leaves the status for Reap. An error counts as ended, so that Reap fails in turn
        // and reports the child as Lost.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        if (info.si_pid == pid) return true;
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The starter's environment without the variables named in `without`; the
// strings stay environ's own.
std::vector<char*> EnvironmentWithout(const std::vector<std::string>& without) {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool dropped = std::any_of(without.begin(), without.end(), [&](const std::string& name) {
            // The "=" must follow the name directly: "PATH" drops "PATH=/bin" but keeps "PATHS=x".
            // The size test comes first so that the index stays inside the entry.
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
        });
        if (!dropped) env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

// Blocks until the child ends, so callers come here after WaitForEnd returned true or after
// SIGKILL.
ChildResult Reap(pid_t pid) {
    ChildResult r;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        r.state = ChildResult::State::Lost;
        r.error = errno;
    } else if (WIFEXITED(status)) {
        r.state = ChildResult::State::Exited;
        r.exitCode = WEXITSTATUS(status);
    } else {
        r.state = ChildResult::State::Signalled;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return r;
}

}  // namespace

ChildProcess::~ChildProcess() {
    // A bound of 0 collects a child that has already ended and kills one that has not.
    if (m_Pid > 0) Wait(0);
}

// Collect one child before starting the next, as m_Pid holds a single id.
int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Built here, before the spawn: the child runs nothing of ours before exec.
    std::vector<char*> env = EnvironmentWithout(setup.withoutEnv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!setup.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // File actions run in the order added, so standard error is copied from standard output
        // after that points to the file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) m_Pid = pid;
    return rc;
}

ChildResult ChildProcess::Wait(uint32_t timeoutMs) {
    if (m_Pid <= 0) {
        ChildResult r;
        r.error = ECHILD;
        return r;
    }
    const pid_t pid = m_Pid;
    // Cleared before collecting: once reaped, the id may belong to another process, and neither
    // Signal nor the destructor may use it.
    m_Pid = -1;
    if (WaitForEnd(pid, timeoutMs)) return Reap(pid);
    ::kill(pid, SIGKILL);
    ChildResult r = Reap(pid);
    // It may have ended on its own just before the kill.
    if (r.state == ChildResult::State::Signalled && r.signal == SIGKILL) r.state = ChildResult::State::TimedOut;
    return r;
}

std::optional<ChildResult> ChildProcess::WaitExit(uint32_t timeoutMs) {
    // An empty result also covers the case of no child. After a timeout m_Pid stays set, so the
    // caller can wait again or signal.
    if (m_Pid <= 0 || !WaitForEnd(m_Pid, timeoutMs)) return std::nullopt;
    const pid_t pid = m_Pid;
    m_Pid = -1;
    return Reap(pid);
}

// The test for a positive id is essential: kill with -1 would address every process the caller may
// signal.
bool ChildProcess::Signal(int signal) const { return m_Pid > 0 && ::kill(m_Pid, signal) == 0; }

ChildResult RunChildProcess(const std::string& program, const std::vector<std::string>& args, uint32_t timeoutMs) {
    ChildProcess child;
    if (const int rc = child.Start(program, args); rc != 0) {
        ChildResult r;
        // The state stays NotStarted, and the error is posix_spawn's return value rather than
        // errno.
        r.error = rc;
        return r;
    }
    return child.Wait(timeoutMs);
}

// Quotes inside a part are not escaped, so the text is for reading and cannot be split back
// reliably.
std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string out = "\"" + program + "\"";
    for (const auto& a : args) out += " \"" + a + "\"";
    return out;
}

}  // namespace MMORPG
