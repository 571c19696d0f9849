/*
 * Builds a plain-text report on the host, its kernel, CPU, memory and disks and on one executable,
 * and writes it to a log file. RunEnvInfoDumpTool parses the arguments, has CollectEnvInfo join
 * the sections in a fixed order and maps the outcome to an exit code. The library section reads
 * the executable's ELF dynamic section itself and searches folders for each needed name, so the
 * executable is never loaded or run. A disk, executable or library that cannot be read becomes a
 * line in the report instead of ending it.
 */
#include "runtime/EnvInfoReport.h"
#include "runtime/TimeText.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/AtomicFile.h"
#include "runtime/Sha256.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// The value of the first "key<sep>value" line of a text file, trimmed.
std::string FileValue(const std::string& path, const std::string& key, char sep) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Only the start of the line is compared, and a match without `sep` after the key is
        // passed over. With "model name" and ':' the line "model name : X" yields "X".
        if (line.compare(0, key.size(), key) != 0) continue;
        const auto at = line.find(sep, key.size());
        if (at == std::string::npos) continue;
        std::string v = line.substr(at + 1);
        // When only blanks and quotes remain, find_first_not_of returns npos and erase(0, npos)
        // empties the string.
        v.erase(0, v.find_first_not_of(" \t\""));
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '"')) v.pop_back();
        return v;
    }
    return {};
}

std::string Section(const std::string& name) { return "\n[" + name + "]\n"; }

std::string Host() {
    // The buffer is zeroed and gethostname is given one byte less than its size, so even a cut-off
    // name ends in a null byte.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return Section("Host") + "Name: " + name + "\n";
}

std::string OperatingSystem() {
    utsname u{};
    ::uname(&u);
    std::string out = Section("OS");
    out += std::string("Kernel: ") + u.sysname + " " + u.release + " " + u.version + "\n";
    out += std::string("Machine: ") + u.machine + "\n";
    const std::string pretty = FileValue("/etc/os-release", "PRETTY_NAME", '=');
    out += "Distribution: " + (pretty.empty() ? std::string("unknown") : pretty) + "\n";
    return out;
}

std::string Cpu() {
    std::string out = Section("CPU");
    const std::string model = FileValue("/proc/cpuinfo", "model name", ':');
    out += "Model: " + (model.empty() ? std::string("unknown") : model) + "\n";
    out += "Logical CPUs: " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " online of " +
           std::to_string(::sysconf(_SC_NPROCESSORS_CONF)) + "\n";
    return out;
}

std::string Memory() {
    std::string out = Section("Memory");
    for (const char* key : {"MemTotal", "MemAvailable", "SwapTotal", "SwapFree"})
        out += std::string(key) + ": " + FileValue("/proc/meminfo", key, ':') + "\n";
    return out;
}

std::string DiskLine(const std::string& label, const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return label + " " + path + ": " + std::strerror(errno) + "\n";
    const unsigned long long mib = 1024ull * 1024ull;
    // statvfs counts blocks in units of f_frsize: 262144 blocks of 4096 bytes make 1024 MiB. The
    // free figure uses f_bavail, which leaves out blocks reserved for privileged users.
    const unsigned long long total = static_cast<unsigned long long>(s.f_blocks) * s.f_frsize / mib;
    const unsigned long long avail = static_cast<unsigned long long>(s.f_bavail) * s.f_frsize / mib;
    return label + " " + path + ": " + std::to_string(total) + " MiB, " + std::to_string(avail) + " MiB free\n";
}

std::string Disks(const std::string& exePath) {
    std::error_code ec;
    const std::string cwd = fs::current_path(ec).string();
    std::string out = Section("Disk");
    out += DiskLine("Executable folder", fs::path(exePath).parent_path().string());
    out += DiskLine("Working folder", cwd);
    return out;
}

std::string Executable(const std::string& exePath, bool& readable) {
    std::string out = Section("Executable") + "Path: " + exePath + "\n";
    std::error_code ec;
    const auto size = fs::file_size(exePath, ec);
    const auto sum = Sha256::HexOfFile(exePath);
    // Both the size and the hash must succeed; the flag travels back through CollectEnvInfo and
    // decides the tool's exit code.
    readable = !ec && sum.has_value();
    if (!readable) return out + "Cannot be read\n";
    out += "Size: " + std::to_string(size) + " bytes\n";
    out += "SHA-256: " + *sum + "\n";
    return out;
}

std::string Libraries(const std::string& exePath) {
    std::string out = Section("Libraries");
    std::string error;
    const auto info = ReadElfLinkInfo(exePath, error);
    if (!info) return out + "Not read: " + error + "\n";
    for (const auto& name : info->needed) {
        const std::string path = ResolveSharedLibrary(name, info->runPaths, info->machine);
        out += name + " => " + (path.empty() ? std::string("not found") : path) + "\n";
    }
    return out;
}

bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
    // A short read, as at the end of a truncated file, counts as a failure, so callers never use a
    // half-filled structure.
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The file's ELF header, if it is a 64-bit ELF file.
std::optional<Elf64_Ehdr> ReadElfHeader(int fd) {
    Elf64_Ehdr eh{};
    if (!ReadAt(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    return eh;
}

bool IsLibraryFor(const fs::path& file, uint16_t machine) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto eh = ReadElfHeader(fd);
    ::close(fd);
    // The machine must match, so a copy of the same name built for another architecture is skipped
    // and the search goes on.
    return eh && eh->e_machine == machine;
}

std::vector<std::string> SystemLibraryFolders() {
    std::vector<std::string> folders;
    std::error_code ec;
    // If the folder cannot be opened, the iterator equals the end and the loop is skipped. Lines
    // that do not begin with '/', such as comments, are ignored.
    for (const auto& e : fs::directory_iterator("/etc/ld.so.conf.d", ec)) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '/') folders.push_back(line);
    }
    utsname u{};
    ::uname(&u);
    // On an x86_64 kernel this gives "x86_64-linux-gnu", the folder name Debian-style systems use.
    const std::string multiarch = std::string(u.machine) + "-linux-gnu";
    for (const std::string& f : {"/lib/" + multiarch, "/usr/lib/" + multiarch, std::string("/lib64"),
                                 std::string("/usr/lib64"), std::string("/lib"), std::string("/usr/lib")})
        folders.push_back(f);
    return folders;
}

}  // namespace

// The order of the arguments is free and a repeated one replaces the earlier value. An unknown
// argument, or a missing or empty value for either of the two, yields nothing.
std::optional<EnvInfoArgs> ParseEnvInfoArgs(const std::vector<std::string>& params) {
    EnvInfoArgs args;
    for (const auto& p : params) {
        if (p.rfind("/ep:", 0) == 0)
            args.exePath = p.substr(4);
        else if (p.rfind("/lfp:", 0) == 0)
            args.logFile = p.substr(5);
        else
            return std::nullopt;
    }
    if (args.exePath.empty() || args.logFile.empty()) return std::nullopt;
    return args;
}

// Finds the dynamic section through the section table, then the string table its sh_link points
// to; library names and run paths are stored as offsets into that table. `error` is set only when
// nothing is returned.
std::optional<ElfLinkInfo> ReadElfLinkInfo(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const auto header = ReadElfHeader(fd);
    // The section table is read straight into an array of Elf64_Shdr, so another entry size would
    // shift every entry after the first.
    if (!header || header->e_shentsize != sizeof(Elf64_Shdr)) {
        error = "not a 64-bit ELF file";
        return std::nullopt;
    }
    const Elf64_Ehdr& eh = *header;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (sections.empty() || !ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff)) {
        error = "no section table";
        return std::nullopt;
    }
    ElfLinkInfo info;
    info.machine = eh.e_machine;
    for (const auto& sh : sections) {
        if (sh.sh_type != SHT_DYNAMIC || sh.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        // 64u << 20 is 64 MiB. The sizes come from the file, so they are capped before the two
        // buffers are allocated.
        if (sh.sh_size > (64u << 20) || strtab.sh_size > (64u << 20)) break;  // not a real dynamic section
        std::vector<Elf64_Dyn> dyn(sh.sh_size / sizeof(Elf64_Dyn));
        std::string strings(strtab.sh_size, '\0');
        if (!ReadAt(fd, dyn.data(), dyn.size() * sizeof(Elf64_Dyn), sh.sh_offset) ||
            !ReadAt(fd, strings.data(), strings.size(), strtab.sh_offset))
            break;
        // An offset outside the table gives an empty string. Inside it, the text runs to the next
        // null byte, and the terminator of `strings` stops it even when the table's last entry has
        // none.
        auto text = [&](uint64_t at) { return at < strings.size() ? std::string(strings.c_str() + at) : std::string(); };
        const std::string origin = fs::path(path).parent_path().string();
        for (const auto& d : dyn) {
            // DT_NULL marks the end of the array; entries after it carry no meaning.
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag == DT_NEEDED) info.needed.push_back(text(d.d_un.d_val));
            if (d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH) continue;
            std::stringstream list(text(d.d_un.d_val));
            for (std::string folder; std::getline(list, folder, ':');) {
                // "$ORIGIN" is seven characters long and stands for the executable's folder: for
                // "/opt/a/srv", "$ORIGIN/lib" becomes "/opt/a/lib".
                if (const auto at = folder.find("$ORIGIN"); at != std::string::npos) folder.replace(at, 7, origin);
                info.runPaths.push_back(folder);
            }
        }
        return info;
    }
    return info;  // statically linked: nothing needed
}

std::string ResolveSharedLibrary(const std::string& name, const std::vector<std::string>& runPaths,
                                 uint16_t machine) {
    // Run paths come first, so a library shipped with the executable wins over a system one of the
    // same name.
    std::vector<std::string> folders = runPaths;
    for (auto& f : SystemLibraryFolders()) folders.push_back(std::move(f));
    std::error_code ec;
    for (const auto& folder : folders) {
        const fs::path candidate = fs::path(folder) / name;
        if (fs::exists(candidate, ec) && IsLibraryFor(candidate, machine)) return candidate.string();
    }
    return {};
}

std::string CollectEnvInfo(const std::string& exePath, bool& exeReadable) {
    std::string out = "==== Environment at " + DateTimeText() + " ====\n";
    out += Host();
    out += OperatingSystem();
    out += Cpu();
    out += Memory();
    out += Disks(exePath);
    out += Executable(exePath, exeReadable);
    out += Libraries(exePath);
    return out;
}

// Returns 0 for a complete report, 1 for bad arguments, 2 when the log file cannot be written and
// 3 when the report was written but the executable could not be read.
int RunEnvInfoDumpTool(const std::vector<std::string>& params) {
    const auto args = ParseEnvInfoArgs(params);
    if (!args) {
        std::fprintf(stderr, "usage: EnvInfoDump \"/ep:<executable>\" \"/lfp:<log file>\"\n");
        return 1;
    }
    bool readable = false;
    const std::string report = CollectEnvInfo(args->exePath, readable);
    std::string error;
    if (!WriteFileAtomically(args->logFile, report, error)) {
        std::fprintf(stderr, "EnvInfoDump: %s\n", error.c_str());
        return 2;
    }
    return readable ? 0 : 3;
}

}  // namespace MMORPG
