#pragma once
// The real routeserver as a child process: its output goes to a file the test
// reads, every wait is bounded, and a server still running when the test ends
// is killed, so a fault fails the test instead of hanging it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace MMORPG {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `program` with `args`; standard output and error go to `outFile`.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return false;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::unsetenv("NOTIFY_SOCKET");
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out);
        return m_Pid > 0;
    }

    bool Signal(int sig) const { return m_Pid > 0 && ::kill(m_Pid, sig) == 0; }

    // The wait status once the process ended within `timeoutMs`; nothing while it still runs.
    std::optional<int> WaitExit(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_Pid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(m_Pid, &status, WNOHANG);
            if (r == m_Pid) {
                m_Pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    pid_t m_Pid = -1;
};

// Polls `done` every 10 ms for up to `timeoutMs`; true as soon as it holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace MMORPG
