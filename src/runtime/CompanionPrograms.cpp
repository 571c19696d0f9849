/*
 * Runs two helper programs as child processes with a time limit and turns their outcome into a
 * start-up decision. The Try functions build the tool's path from the executable's folder, wait
 * for the child and report through their return value; the Run functions wrap them and end the
 * process on failure. A failed dump, time-out included, is fatal, while the integrity check stops
 * start-up only when its program exists but cannot be started.
 */
#include "runtime/CompanionPrograms.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/ChildProcess.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// Keeps the trailing '/', so a file name can be appended directly: "/opt/a/srv" gives "/opt/a/",
// and a bare "srv" gives an empty string.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> Fail(const std::string& text) {
    GetLog()->Error("%s", text);
    return text;
}

}  // namespace

std::string ExecutablePath() {
    std::error_code ec;
    // The kernel keeps this link to the running binary, so the result depends neither on the
    // working directory nor on argv[0].
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExecutableDir() { return FolderOf(ExecutablePath()); }

std::optional<std::string> TryRunEnvInfoDump(const std::string& logRoot, const std::string& exePath,
                                             uint32_t timeoutMs) {
    const std::string tool = FolderOf(exePath) + kEnvInfoDumpName;
    // The folder part of the root: "ServerLog/" stays "ServerLog/".
    std::string logDir = FolderOf(logRoot);
    // A root without a slash has no folder part, so the log goes to the working directory.
    if (logDir.empty()) logDir = "./";
    std::error_code ec;
    fs::create_directories(logDir, ec);
    if (ec) return Fail(SafeFormat("Create directory failed, path = %s, last err = %d", logDir, ec.value()));
    const std::string logFile = logDir + "EnvInfo.log";
    if (::access(tool.c_str(), F_OK) != 0) return Fail(SafeFormat("Can't find file: %s", tool));

    const std::vector<std::string> args = {"/ep:" + exePath, "/lfp:" + logFile};
    const std::string cmdLine = QuotedCommandLine(tool, args);
    GetLog()->Info("Begin dump environment info!");
    const ChildResult r = RunChildProcess(tool, args, timeoutMs);
    switch (r.state) {
        case ChildResult::State::NotStarted:
            return Fail(SafeFormat("Create DumpApp failed! GetLastError() = %d, CmdLine = %s", r.error, cmdLine));
        case ChildResult::State::Lost:
            return Fail(SafeFormat("Get process exit code failed, last err = %d", r.error));
        case ChildResult::State::TimedOut:
            GetLog()->Warn("%s did not end within %u ms and was killed", kEnvInfoDumpName, timeoutMs);
            return Fail(SafeFormat("Get process exit code failed, last err = %d", ETIMEDOUT));
        case ChildResult::State::Signalled:
            // 128 plus the signal number is the shell's convention: a child killed by signal 9 is
            // reported as 137.
            return Fail(SafeFormat("Check environment faild, EnvInfoDump exit code = %d", 128 + r.signal));
        case ChildResult::State::Exited:
            if (r.exitCode != 0)
                return Fail(SafeFormat("Check environment faild, EnvInfoDump exit code = %d", r.exitCode));
            break;
    }
    GetLog()->Info("%s", std::string(91, '-'));
    GetLog()->Info("End dump environment info!");
    return std::nullopt;
}

void RunEnvInfoDump(const std::string& logRoot) {
    if (const auto failure = TryRunEnvInfoDump(logRoot)) ExitOnStartupFailure(*failure, 1);
}

bool TryRunFileIntegrityCheck(const std::string& directory, const std::string& exePath, uint32_t timeoutMs) {
    std::string dir = FolderOf(exePath);
    // An absolute directory replaces the executable's folder and a relative one is appended to it:
    // "/opt/a/" and "tools" give "/opt/a/tools", which still needs its closing '/'.
    if (!directory.empty()) dir = directory[0] == '/' ? directory : dir + directory;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string tool = dir + kFileIntegrityCheckName;
    if (::access(tool.c_str(), F_OK) != 0) {
        GetLog()->Warn("Can't find file: %s", tool);
        return true;
    }
    // It finds its folder, manifest and log by itself: no arguments.
    ChildProcess child;
    if (const int rc = child.Start(tool, {}); rc != 0) {
        GetLog()->Fatal("Create %s failed! GetLastError() = %d, CmdLine = %s", kFileIntegrityCheckName, rc, tool);
        return false;
    }
    GetLog()->Info("Begin checking file integrity!");
    // Only a time-out is singled out, and even that returns true: once the program has started,
    // its outcome does not hold up start-up.
    const ChildResult r = child.Wait(timeoutMs);
    if (r.state == ChildResult::State::TimedOut)
        GetLog()->Warn("%s did not end within %u ms and was killed", kFileIntegrityCheckName, timeoutMs);
    GetLog()->Info("End  checking file integrity!");
    return true;
}

void RunFileIntegrityCheck(const std::string& directory) {
    if (!TryRunFileIntegrityCheck(directory)) ExitOnStartupFailure("", -1);
}

void ExitOnStartupFailure(const std::string& text, int code) {
    if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
    Log_Free();
    std::fflush(nullptr);
    // _Exit runs no static destructors or atexit handlers and need not flush stdio, so the log is
    // released and the streams are flushed by hand before it.
    std::_Exit(code);
}

}  // namespace MMORPG
