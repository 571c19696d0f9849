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
#include <thread>

extern char** environ;

namespace MMORPG {
namespace {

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
            rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        return rc == 1;
    }
    // Kernels without process descriptors: look every 10 ms.
    siginfo_t info{};
    for (uint32_t waited = 0;; waited += 10) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        if (info.si_pid == pid) return true;
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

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
    if (m_Pid > 0) Wait(0);
}

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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
    m_Pid = -1;
    if (WaitForEnd(pid, timeoutMs)) return Reap(pid);
    ::kill(pid, SIGKILL);
    ChildResult r = Reap(pid);
    // It may have ended on its own just before the kill.
    if (r.state == ChildResult::State::Signalled && r.signal == SIGKILL) r.state = ChildResult::State::TimedOut;
    return r;
}

ChildResult RunChildProcess(const std::string& program, const std::vector<std::string>& args, uint32_t timeoutMs) {
    ChildProcess child;
    if (const int rc = child.Start(program, args); rc != 0) {
        ChildResult r;
        r.error = rc;
        return r;
    }
    return child.Wait(timeoutMs);
}

std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string out = "\"" + program + "\"";
    for (const auto& a : args) out += " \"" + a + "\"";
    return out;
}

}  // namespace MMORPG
