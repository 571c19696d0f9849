/*
 * Takes log entries from all threads and passes each to up to three places: a rotating file for
 * its level group, stdout, and the listeners. Write counts the entry first, and the level filter
 * then decides only about the file. Script lines skip Write and go straight to WriteLine. Files
 * are opened on the first line that needs them, once SetLogDir has named a folder. m_Mutex guards
 * the shared settings for short moments, while m_Dispatch keeps listeners alive during their
 * calls.
 */
#include "runtime/Log.h"
#include "runtime/TimeText.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace MMORPG {
namespace {

constexpr size_t kMaxFileBytes = 32u * 1024u * 1024u;
// Counts the rotated files beside the current one, so a group can take about 11 x 32 MiB = 352
// MiB.
constexpr size_t kMaxFiles = 10;
// Indexed by Group, so the order must match that enum.
constexpr std::string_view kGroupFiles[] = {"Info.log", "Warn.log", "Error.log", "Script.log"};

// Empty while nothing was logged at that level.
std::string LastTimeText(std::time_t t) { return t == 0 ? std::string() : TimeOfDayText(t); }

// Asked once per thread: every log line carries it, and a system call per line showed in profiles.
long ThreadId() {
    thread_local const long id = static_cast<long>(::syscall(SYS_gettid));
    return id;
}

// An operator's terminal sees each echoed line at once; a file or pipe gets them
// in the stdio buffer's batches (status lines and exit flush it), which saves a
// write per log line under load.
bool EchoToTerminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace

LogObject::LogObject() : m_ServerName("RazozIdaziz") {}

LogObject::~LogObject() { Close(); }

void LogObject::SetLevelFilter(uint8_t bits) { m_Filter.store(bits); }

// Dropping the sinks makes SinkFor open new files in the new folder at the next line. A writer
// that already holds a sink may still finish its line in the old file.
void LogObject::SetLogDir(const std::string& dir) {
    std::lock_guard lock(m_Mutex);
    if (dir == m_Dir) return;
    for (auto& s : m_Sinks) {
        if (s) s->flush();
        s.reset();
    }
    m_Dir = dir;
}

std::string LogObject::GetLogDir() const {
    std::lock_guard lock(m_Mutex);
    return m_Dir;
}

void LogObject::SetServerName(const std::string& name) {
    std::lock_guard lock(m_Mutex);
    m_ServerName = name;
}

std::string LogObject::GetServerName() const {
    std::lock_guard lock(m_Mutex);
    return m_ServerName;
}

void LogObject::SetNotify(LogNotifyFunc func) {
    auto hook = func ? std::make_unique<Listener>(Listener{0, std::move(func)}) : nullptr;
    {
        std::lock_guard lock(m_Mutex);
        m_Notify.swap(hook);
    }
    std::unique_lock wait(m_Dispatch);  // lets calls already under way finish before the old hook goes
}

LogNotifyId LogObject::AddNotify(LogNotifyFunc func) {
    if (!func) return 0;
    auto listener = std::make_unique<Listener>(Listener{0, std::move(func)});
    std::lock_guard lock(m_Mutex);
    // Ids start at 1, which leaves 0 free to mean no listener.
    listener->id = ++m_LastId;
    m_Listeners.push_back(std::move(listener));
    return m_Listeners.back()->id;
}

void LogObject::RemoveNotify(LogNotifyId id) {
    std::unique_ptr<Listener> removed;
    {
        std::lock_guard lock(m_Mutex);
        const auto it = std::find_if(m_Listeners.begin(), m_Listeners.end(), [id](const auto& l) { return l->id == id; });
        if (it == m_Listeners.end()) return;
        removed = std::move(*it);
        m_Listeners.erase(it);
    }
    // The listener is already out of the list, so no new entry can find it. Taking this lock waits
    // for entries that found it earlier, and only then is it destroyed.
    std::unique_lock wait(m_Dispatch);
}

void LogObject::SetConsoleEcho(int minLevel) { m_EchoLevel.store(minLevel); }

int LogObject::GetCount(int level) const { return IsValidLogLevel(level) ? m_Counts[level].load() : 0; }

std::string LogObject::GetLastFatalTimeText() const { return LastTimeText(m_LastFatal.load()); }
std::string LogObject::GetLastErrorTimeText() const { return LastTimeText(m_LastError.load()); }

LogObject::Group LogObject::GroupOf(ELogLevel level) {
    switch (level) {
        case ELogLevel::Nomal:
        case ELogLevel::Info:
        case ELogLevel::Debug: return GroupInfo;
        case ELogLevel::PyWarn:
        case ELogLevel::Warn:
        case ELogLevel::Design: return GroupWarn;
        default: return GroupError;
    }
}

bool LogObject::PassesFilter(ELogLevel level) const {
    int item;  // console filter item, 1-based, as the bits number them
    switch (level) {
        case ELogLevel::Debug: item = 1; break;
        case ELogLevel::Nomal:
        case ELogLevel::Info: item = 2; break;
        case ELogLevel::PyWarn:
        case ELogLevel::Warn:
        case ELogLevel::Design: item = 3; break;
        case ELogLevel::PyErr:
        case ELogLevel::Error: item = 4; break;
        default: item = 5; break;
    }
    // The default 0x3E has bits 1 to 5 set and lets every level through. With 0x38, Warn (item 3)
    // gives 0x38 >> 3 = 7, lowest bit 1, and is written; Info (item 2) gives 14, lowest bit 0, and
    // is not.
    return (m_Filter.load() >> item) & 1u;
}

std::string LogObject::Prefix(std::string_view levelName) const {
    using namespace std::chrono;
    // Seconds and milliseconds come from one clock reading, so they cannot disagree when a second
    // turns over.
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d\t%ld\t", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, ThreadId());
    std::string line(buf, static_cast<size_t>(n));
    // Level names are stored padded for the lights; the files want them bare.
    while (!levelName.empty() && levelName.front() == ' ') levelName.remove_prefix(1);
    line.append(levelName);
    line += '\t';
    return line;
}

// The caller must hold m_Mutex. Gives null while no folder is set. If the file cannot be opened
// the constructor throws before the slot is filled, so the next line tries again.
std::shared_ptr<spdlog::logger> LogObject::SinkFor(Group group) {
    if (m_Sinks[group] || m_Dir.empty()) return m_Sinks[group];
    std::error_code ec;
    std::filesystem::create_directories(m_Dir, ec);
    const std::string path = (std::filesystem::path(m_Dir) / kGroupFiles[group]).string();
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileBytes, kMaxFiles);
    auto logger = std::make_shared<spdlog::logger>(std::string(kGroupFiles[group]), std::move(sink));
    // Prefix has already written time, thread and level, so the logger adds nothing of its own.
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    // Every line is flushed at once, so the last lines before a crash have left the process.
    logger->flush_on(spdlog::level::trace);
    m_Sinks[group] = std::move(logger);
    return m_Sinks[group];
}

void LogObject::WriteLine(Group group, std::string_view levelName, std::string_view text) {
    std::string line = Prefix(levelName);
    line.append(text);
    try {
        std::shared_ptr<spdlog::logger> sink;
        {
            std::lock_guard lock(m_Mutex);
            sink = SinkFor(group);
        }
        // Written outside m_Mutex, as the sink has its own lock. The line is passed as a message,
        // not a format, so braces in it stay as they are.
        if (sink) sink->info(std::string_view(line));
    } catch (const std::exception&) {
        // An exception that gets here, such as a file that will not open, is counted and goes no
        // further: logging must not break its caller.
        m_FailCount.fetch_add(1);
    }
}

void LogObject::Write(ELogLevel level, std::string_view text) {
    const int index = static_cast<int>(level);
    if (!IsValidLogLevel(index)) return;
    m_Counts[index].fetch_add(1);
    if (level == ELogLevel::Fatal) m_LastFatal.store(std::time(nullptr));
    if (level == ELogLevel::Error) m_LastError.store(std::time(nullptr));

    if (PassesFilter(level)) WriteLine(GroupOf(level), LogLevelName(index), text);
    const int echo = m_EchoLevel.load();
    // The echo has its own threshold and ignores the filter, so an entry kept out of the files can
    // still show here.
    if (echo >= 0 && index >= echo) {
        std::string line = Prefix(LogLevelName(index));
        line.append(text);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (EchoToTerminal()) std::fflush(stdout);
    }

    // Called outside the lock, so a listener may itself write to the log.
    const LogNotifyFunc* listeners[8];
    size_t count = 0;
    // Must be taken before the pointers are collected. In the other order a listener could be
    // removed and destroyed between the lookup and its call.
    std::shared_lock dispatching(m_Dispatch);
    {
        std::lock_guard lock(m_Mutex);
        if (m_Notify) listeners[count++] = &m_Notify->func;
        for (const auto& l : m_Listeners)
            if (count < std::size(listeners)) listeners[count++] = &l->func;
    }
    if (count == 0) return;
    // A string_view need not end in a zero byte, but the listeners take a C string.
    const std::string copy(text);
    for (size_t i = 0; i < count; ++i) (*listeners[i])(index, copy.c_str());
}

// Neither the level filter nor the echo applies to script lines; null text gives a line with only
// the prefix.
void LogObject::ScriptMessage(const char* text) { WriteLine(GroupScript, "Script", text ? text : ""); }

void LogObject::ScriptError(const char* text) { WriteLine(GroupScript, "ScriptError", text ? text : ""); }

void LogObject::Close() {
    std::lock_guard lock(m_Mutex);
    for (auto& s : m_Sinks) {
        if (s) s->flush();
        s.reset();
    }
    // With no folder SinkFor opens nothing, so late entries do not recreate the files; a later
    // SetLogDir turns file output on again.
    m_Dir.clear();
}

LogObject* GetLog() {
    static LogObject* const log = new LogObject();  // never destroyed: writers may outlive main()
    return log;
}

void Log_Free() { GetLog()->Close(); }

}  // namespace MMORPG
