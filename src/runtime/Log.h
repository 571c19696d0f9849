#pragma once
// The process-wide log object. Every thread may write; entries are counted per
// level, written to one rotating file per level group under the log folder, and
// handed to an optional notify hook (the console's log view).
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/LogLevel.h"
#include "runtime/SafeFormat.h"

namespace spdlog {
class logger;
}

namespace MMORPG {

// Called after each entry with the level and the entry's text.
using LogNotifyFunc = std::function<void(int level, const char* text)>;
// Names a listener added by AddNotify, for RemoveNotify; 0 names none.
using LogNotifyId = uint64_t;

class LogObject {
public:
    LogObject();
    ~LogObject();
    LogObject(const LogObject&) = delete;
    LogObject& operator=(const LogObject&) = delete;

    // Bit k set lets console item k-1 through: 1 Debug, 2 Frm (Nomal, Info),
    // 3 Warning (PyWarn, Warn, Design), 4 Error (PyErr, Error), 5 Fatal.
    // Filtered entries are still counted and notified, only not written.
    void SetLevelFilter(uint8_t bits);
    uint8_t GetLevelFilter() const { return m_Filter.load(); }

    void SetLogDir(const std::string& dir);
    std::string GetLogDir() const;
    // The folder whose files the error-log request serves: the log folder.
    std::string GetErrorLogDir() const { return GetLogDir(); }
    void SetServerName(const std::string& name);
    std::string GetServerName() const;
    // Replaces the notify hook; an empty function removes it.
    void SetNotify(LogNotifyFunc func);
    // Further listeners beside the notify hook (event notice, test captures);
    // each is called after every entry, like the hook. Once SetNotify or
    // RemoveNotify returns, the old listener is no longer being called, so
    // what it refers to may be destroyed; never call them from inside a
    // listener. An empty function adds nothing and gives 0.
    [[nodiscard]] LogNotifyId AddNotify(LogNotifyFunc func);
    void RemoveNotify(LogNotifyId id);
    // Echoes entries at or above `minLevel` to stdout (headless runs); -1 turns it off.
    void SetConsoleEcho(int minLevel);

    int GetCount(int level) const;
    int GetFatalCount() const { return GetCount(static_cast<int>(ELogLevel::Fatal)); }
    int GetErrorCount() const { return GetCount(static_cast<int>(ELogLevel::Error)); }
    int GetLogFailCount() const { return m_FailCount.load(); }
    // Wall-clock time of the last Fatal entry, 0 when none.
    std::time_t GetLastFatalTime() const { return m_LastFatal.load(); }
    std::time_t GetLastErrorTime() const { return m_LastError.load(); }
    std::string GetLastFatalTimeText() const;
    std::string GetLastErrorTimeText() const;

    // The script host's lines, into the script log file only (not counted, not notified).
    void ScriptMessage(const char* text);
    void ScriptError(const char* text);

    // Writes one entry; the text is taken as it is.
    void Write(ELogLevel level, std::string_view text);

    template <class... A> void Nomal(const char* f, const A&... a) { Write(ELogLevel::Nomal, SafeFormat(f, a...)); }
    template <class... A> void Info(const char* f, const A&... a) { Write(ELogLevel::Info, SafeFormat(f, a...)); }
    template <class... A> void Debug(const char* f, const A&... a) { Write(ELogLevel::Debug, SafeFormat(f, a...)); }
    template <class... A> void PyWarn(const char* f, const A&... a) { Write(ELogLevel::PyWarn, SafeFormat(f, a...)); }
    template <class... A> void Warn(const char* f, const A&... a) { Write(ELogLevel::Warn, SafeFormat(f, a...)); }
    template <class... A> void Design(const char* f, const A&... a) { Write(ELogLevel::Design, SafeFormat(f, a...)); }
    template <class... A> void PyErr(const char* f, const A&... a) { Write(ELogLevel::PyErr, SafeFormat(f, a...)); }
    template <class... A> void Error(const char* f, const A&... a) { Write(ELogLevel::Error, SafeFormat(f, a...)); }
    template <class... A> void Fatal(const char* f, const A&... a) { Write(ELogLevel::Fatal, SafeFormat(f, a...)); }

    // Flushes and closes the files; later entries are counted and notified only.
    void Close();

private:
    enum Group { GroupInfo, GroupWarn, GroupError, GroupScript, GroupCount };
    static Group GroupOf(ELogLevel level);
    bool PassesFilter(ELogLevel level) const;
    void WriteLine(Group group, std::string_view levelName, std::string_view text);
    std::shared_ptr<spdlog::logger> SinkFor(Group group);
    std::string Prefix(std::string_view levelName) const;

    std::array<std::atomic<int>, kLogLevelCount> m_Counts{};
    std::atomic<int> m_FailCount{0};
    std::atomic<std::time_t> m_LastFatal{0};
    std::atomic<std::time_t> m_LastError{0};
    std::atomic<uint8_t> m_Filter{0x3E};
    std::atomic<int> m_EchoLevel{-1};

    mutable std::mutex m_Mutex;  // guards the names, folder, hook and sinks
    std::string m_Dir;
    std::string m_ServerName;
    // Held by pointer: an entry under way calls a listener outside the lock,
    // so a replaced or removed one is destroyed only once m_Dispatch is free.
    struct Listener {
        LogNotifyId id;
        LogNotifyFunc func;
    };
    std::unique_ptr<Listener> m_Notify;
    std::vector<std::unique_ptr<Listener>> m_Listeners;
    LogNotifyId m_LastId = 0;
    std::shared_mutex m_Dispatch;  // held shared while listeners run
    std::array<std::shared_ptr<spdlog::logger>, GroupCount> m_Sinks;
};

// The process-wide log object, created on first use and never destroyed, so a
// late writer on another thread can never reach a freed object.
LogObject* GetLog();
// Flushes and closes the log files (shutdown, early exit).
void Log_Free();

}  // namespace MMORPG
