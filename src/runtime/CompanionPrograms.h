#pragma once
// The two companion programs the server runs once at start-up from its own
// folder: the environment dump (required: its failure ends the server) and the
// file integrity check (optional: its absence is only logged).
#include <cstdint>
#include <optional>
#include <string>

namespace MMORPG {

constexpr const char* kEnvInfoDumpName = "EnvInfoDump";
constexpr const char* kFileIntegrityCheckName = "FileIntegrityCheck";
constexpr uint32_t kEnvInfoDumpTimeoutMs = 30000;
constexpr uint32_t kFileIntegrityTimeoutMs = 60000;

// The running executable's full path, and its folder with a trailing '/'.
std::string ExecutablePath();
std::string ExecutableDir();

// Runs the dump for `logRoot` (the console passes "ServerLog/"); the dump
// writes "EnvInfo.log" into the folder part of `logRoot`. Nothing on success;
// on failure the text, already logged at Error.
std::optional<std::string> TryRunEnvInfoDump(const std::string& logRoot, const std::string& exePath = ExecutablePath(),
                                             uint32_t timeoutMs = kEnvInfoDumpTimeoutMs);
// The start-up step: on failure the text goes to stderr, the log is released
// and the process ends with exit code 1.
void RunEnvInfoDump(const std::string& logRoot);

// Runs "FileIntegrityCheck" from `directory` (empty: the executable's folder;
// relative: below it) and waits for its end; a missing program is a Warn.
// False when it exists but cannot be started (logged at Fatal).
bool TryRunFileIntegrityCheck(const std::string& directory, const std::string& exePath = ExecutablePath(),
                              uint32_t timeoutMs = kFileIntegrityTimeoutMs);
// The start-up step: a program that cannot be started ends the process with exit code -1.
void RunFileIntegrityCheck(const std::string& directory);

// Ends the process after a start-up failure: the text on stderr, the log
// flushed and released, then exit with `code`.
[[noreturn]] void ExitOnStartupFailure(const std::string& text, int code);

}  // namespace MMORPG
