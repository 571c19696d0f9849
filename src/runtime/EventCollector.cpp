/*
 * Appends each report to a log file as one tab-separated line. The first call that needs the file
 * chooses its path, creates the folder and tests that it opens; the outcome is kept as a state
 * under the mutex and is not tried again. Reports and parameters pass through that step first. A
 * line is built under the lock from the stored application id, then written outside it through a
 * descriptor opened for that line alone.
 */
#include "runtime/EventCollector.h"
#include "runtime/TimeText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "runtime/Log.h"

namespace MMORPG {
namespace {

// A field may not break the line or its tab-separated layout.
std::string Field(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return out;
}

// Opening for each line means a log moved away while the process runs is created again by the next
// report. A short write or a failed close counts as failure.
bool AppendLine(const std::string& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write on an O_APPEND file: reports from two threads never interleave.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

EventCollector::EventCollector(std::string folder) : m_Folder(std::move(folder)) {}

EventCollector& EventCollector::Instance() {
    // Never deleted, so code running in static destructors at exit can still report.
    static auto* collector = new EventCollector;  // lives until the process ends
    return *collector;
}

bool EventCollector::EnsureCollector() {
    // A unique_lock, so that it can be released before the outcome is logged.
    std::unique_lock lock(m_Mutex);
    if (m_State != State::NotTried) return m_State == State::Ready;
    std::string folder = m_Folder.empty() ? GetLog()->GetLogDir() : m_Folder;
    if (folder.empty()) folder = "ServerLog/";
    const std::string file = (std::filesystem::path(folder) / kFileName).string();
    std::error_code ec;
    // The error is ignored because the open below is the real test of the folder.
    std::filesystem::create_directories(folder, ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_State = State::Failed;
        lock.unlock();
        GetLog()->Info("LoadCollecterDll Fail");
        return false;
    }
    ::close(fd);
    m_File = file;
    m_State = State::Ready;
    lock.unlock();
    GetLog()->Info("LoadCollecterDll Ok!  path: %s", file);
    return true;
}

void EventCollector::SetReportParam(const std::string& appId, const std::string& secret) {
    // After a failed start the parameters are dropped, not kept for later.
    if (!EnsureCollector()) return;
    std::lock_guard lock(m_Mutex);
    m_AppId = appId;
    m_Secret = secret;
}

bool EventCollector::ReportEvent(const std::string& sessionId, const std::string& productId,
                                 const std::string& zoneName, const std::string& operatorId, int32_t eventId,
                                 const std::string& text) {
    if (!EnsureCollector()) return false;
    std::string file;
    std::string line;
    {
        std::lock_guard lock(m_Mutex);
        file = m_File;
        line = DateTimeText() + "\tAppId=" + Field(m_AppId) + "\tSessionID=" + Field(sessionId) +
               "\tProductID=" + Field(productId) + "\tZoneName=" + Field(zoneName) +
               "\tOperatorID=" + Field(operatorId) + "\tEventID=" + std::to_string(eventId) +
               "\tText=" + Field(text) + "\n";
    }
    if (AppendLine(file, line)) return true;
    GetLog()->Warn("EventCollector::ReportEvent cannot append to %s: %s", file, std::strerror(errno));
    return false;
}

bool EventCollector::IsLoaded() const {
    std::lock_guard lock(m_Mutex);
    return m_State == State::Ready;
}

std::string EventCollector::GetReportFile() const {
    std::lock_guard lock(m_Mutex);
    return m_File;
}

}  // namespace MMORPG
