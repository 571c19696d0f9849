#pragma once
// The crash reporter: a handler for the fatal signals that writes the signal,
// the faulting address, the thread and its name and a stack trace into
// "Crash_<time>_<pid>.log" in the log folder (and to stderr), then lets the
// signal end the process as it would have, core dump included.
#include <optional>
#include <string>
#include <vector>

namespace MMORPG {

// Installs the handler (once) and makes `logDir` its folder, creating it;
// calling again only moves the folder. False when the folder cannot be made
// or a handler cannot be set.
bool InstallCrashReporter(const std::string& logDir);
// True while the handler is the one in place for the fatal signals.
bool IsCrashReporterActive();
// Gives the calling thread a signal stack, so a stack overflow there (a
// fiber's included) is still reported; the installing thread has one already.
// Every thread the process starts calls it first. Cheap after the first call
// on a thread; the stack is freed when the thread ends.
void CrashReporterThreadInit();

// The exit code the "-CheckEurekaActive" probe asks for: with exactly one
// parameter equal to it in any letter case, 0 when the reporter is active and
// 1 when not; nothing otherwise. `params` excludes the program name.
std::optional<int> CrashReporterSwitchExitCode(const std::vector<std::string>& params);
// Ends the process with that code when the probe is asked for.
void CheckCrashReporterSwitch(const std::vector<std::string>& params);

}  // namespace MMORPG
