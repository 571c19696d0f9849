#include "runtime/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace MMORPG {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;

// The folder lives in one of two buffers, switched atomically, so a crash
// while the folder moves still reads a whole path.
char g_Dirs[2][PATH_MAX];
std::atomic<int> g_DirIndex{-1};
std::atomic<bool> g_Installed{false};
std::atomic<bool> g_InHandler{false};

// A small text builder for the handler: no allocation, no locale, no stdio.
struct SafeText {
    char buf[512];
    size_t len = 0;

    void Add(const char* s) {
        while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
    }
    void AddNumber(unsigned long long v, unsigned base = 10) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v && n < 32);
        while (n && len + 1 < sizeof buf) buf[len++] = digits[--n];
    }
    const char* CStr() {
        buf[len] = '\0';
        return buf;
    }
};

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGSYS: return "SIGSYS";
        case SIGTRAP: return "SIGTRAP";
        default: return "signal";
    }
}

void WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

int OpenCrashFile() {
    const int index = g_DirIndex.load();
    if (index < 0) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    SafeText path;
    path.Add(g_Dirs[index]);
    path.Add("Crash_");
    path.AddNumber(static_cast<unsigned long long>(now.tv_sec));
    path.Add("_");
    path.AddNumber(static_cast<unsigned long long>(::getpid()));
    path.Add(".log");
    return ::open(path.CStr(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// " (name)": the thread frameworks name their threads, so the report says
// which worker died. PR_GET_NAME is a plain system call, safe in the handler.
void AddThreadName(SafeText& text) {
    char name[16] = {};
    if (::prctl(PR_GET_NAME, name) != 0 || name[0] == '\0') return;
    text.Add(" (");
    text.Add(name);
    text.Add(")");
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    if (!g_InHandler.exchange(true)) {
        SafeText head;
        head.Add("Fatal signal ");
        head.AddNumber(static_cast<unsigned>(sig));
        head.Add(" (");
        head.Add(SignalName(sig));
        head.Add("), fault address 0x");
        head.AddNumber(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
        head.Add(", pid ");
        head.AddNumber(static_cast<unsigned long long>(::getpid()));
        head.Add(", thread ");
        head.AddNumber(static_cast<unsigned long long>(::syscall(SYS_gettid)));
        AddThreadName(head);
        head.Add("\n");

        void* frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        const int file = OpenCrashFile();
        for (int fd : {file, STDERR_FILENO}) {
            if (fd < 0) continue;
            WriteAll(fd, head.buf, head.len);
            ::backtrace_symbols_fd(frames, count, fd);
        }
        if (file >= 0) {
            ::fsync(file);
            ::close(file);
        }
    }
    // Let the signal do what it would have done without us.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// The signal stack of one thread, set up once and given back when the thread
// ends. A stack already in place that is large enough (a sanitizer's, say) is
// used as it is; a smaller one is put back at the end, so its owner still
// finds and frees it. Ours is mapped with a guard page below it: a handler
// that overflows it faults instead of writing over the heap.
class AltStack {
public:
    AltStack() = default;
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;
    ~AltStack() {
        if (!m_Memory) return;
        ::sigaltstack(&m_Previous, nullptr);
        ::munmap(m_Memory, Mapped());
    }

    void Init() {
        if (m_Ready) return;
        m_Ready = true;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0) return;
        if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackBytes) return;
        void* memory = ::mmap(nullptr, Mapped(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) return;
        ::mprotect(memory, Guard(), PROT_NONE);
        stack_t ours{};
        ours.ss_sp = static_cast<char*>(memory) + Guard();
        ours.ss_size = kAltStackBytes;
        if (::sigaltstack(&ours, &m_Previous) != 0) {
            ::munmap(memory, Mapped());
            return;
        }
        m_Memory = memory;
    }

private:
    static size_t Guard() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }
    static size_t Mapped() { return Guard() + kAltStackBytes; }

    bool m_Ready = false;
    void* m_Memory = nullptr;  // set while our stack is the thread's
    stack_t m_Previous{};
};

bool SetDir(const std::string& logDir) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(logDir.empty() ? "." : logDir, ec);
    if (ec) return false;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    std::string text = dir.string();
    if (text.back() != '/') text += '/';
    if (text.size() + 64 >= PATH_MAX) return false;
    const int next = g_DirIndex.load() == 0 ? 1 : 0;
    std::memcpy(g_Dirs[next], text.c_str(), text.size() + 1);
    g_DirIndex.store(next);
    return true;
}

}  // namespace

void CrashReporterThreadInit() {
    thread_local AltStack alt;
    alt.Init();
}

bool InstallCrashReporter(const std::string& logDir) {
    if (!SetDir(logDir)) return false;
    if (g_Installed.load()) return true;
    // backtrace loads its unwinder on first use; do that now, not in the handler.
    void* warm[2];
    ::backtrace(warm, 2);
    CrashReporterThreadInit();
    struct sigaction sa {};
    sa.sa_sigaction = &OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        if (::sigaction(sig, &sa, nullptr) != 0) return false;
    g_Installed.store(true);
    return true;
}

bool IsCrashReporterActive() {
    if (!g_Installed.load()) return false;
    for (int sig : kFatalSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) return false;
        if (!(current.sa_flags & SA_SIGINFO) || current.sa_sigaction != &OnFatalSignal) return false;
    }
    return true;
}

std::optional<int> CrashReporterSwitchExitCode(const std::vector<std::string>& params) {
    if (params.size() != 1 || ::strcasecmp(params[0].c_str(), "-CheckEurekaActive") != 0) return std::nullopt;
    return IsCrashReporterActive() ? 0 : 1;
}

void CheckCrashReporterSwitch(const std::vector<std::string>& params) {
    if (const auto code = CrashReporterSwitchExitCode(params)) std::_Exit(*code);
}

}  // namespace MMORPG
