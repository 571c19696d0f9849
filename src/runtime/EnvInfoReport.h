#pragma once
// The environment dump: host, operating system, CPU, memory, disks, the
// server executable and the shared libraries it is linked with, written to
// EnvInfo.log at every start so a crash report can be read against the
// machine it happened on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MMORPG {

struct EnvInfoArgs {
    std::string exePath;  // "/ep:<path>"
    std::string logFile;  // "/lfp:<path>"
};

// Both arguments are required, in any order.
std::optional<EnvInfoArgs> ParseEnvInfoArgs(const std::vector<std::string>& params);

struct ElfLinkInfo {
    uint16_t machine = 0;               // e_machine: a library must match it
    std::vector<std::string> needed;    // DT_NEEDED names, in order
    std::vector<std::string> runPaths;  // DT_RUNPATH / DT_RPATH folders, $ORIGIN expanded
};

// The dynamic linking entries of a 64-bit ELF file; nothing (with `error`)
// when the file is not one or cannot be read.
std::optional<ElfLinkInfo> ReadElfLinkInfo(const std::string& path, std::string& error);
// Where the dynamic linker would find `name` for a `machine` executable: the
// first 64-bit ELF file of that machine in the run paths, the folders of
// /etc/ld.so.conf.d, then the system folders. Empty when none holds it.
std::string ResolveSharedLibrary(const std::string& name, const std::vector<std::string>& runPaths,
                                 uint16_t machine);

// The whole report for `exePath`; `exeReadable` false when it cannot be read.
std::string CollectEnvInfo(const std::string& exePath, bool& exeReadable);

// The program: exit 0 when EnvInfo.log was written, 1 on bad arguments,
// 2 when the log cannot be written, 3 when the executable cannot be read.
int RunEnvInfoDumpTool(const std::vector<std::string>& params);

}  // namespace MMORPG
