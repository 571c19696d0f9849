#pragma once
// The event collector that error counts are reported to. Each report becomes
// one line of "EventReport.log" in the log folder, where the operations side
// collects it. The collector is made ready on first use; when its file cannot
// be opened it is given up for the life of the process.
#include <cstdint>
#include <mutex>
#include <string>

namespace MMORPG {

class EventCollector {
public:
    static constexpr const char* kFileName = "EventReport.log";

    // `folder` empty: the log object's folder at first use ("ServerLog/" when unset).
    explicit EventCollector(std::string folder = {});
    EventCollector(const EventCollector&) = delete;
    EventCollector& operator=(const EventCollector&) = delete;

    // The process-wide collector, created on first use.
    static EventCollector& Instance();

    // Prepares the report file once; later calls repeat the first answer.
    bool EnsureCollector();
    // Kept for the reports; the secret is never written out.
    void SetReportParam(const std::string& appId, const std::string& secret);
    bool ReportEvent(const std::string& sessionId, const std::string& productId, const std::string& zoneName,
                     const std::string& operatorId, int32_t eventId, const std::string& text);

    bool IsLoaded() const;
    // The report file; empty until the collector is ready.
    std::string GetReportFile() const;

private:
    enum class State : uint8_t { NotTried, Ready, Failed };

    mutable std::mutex m_Mutex;
    std::string m_Folder;
    std::string m_File;
    State m_State = State::NotTried;
    std::string m_AppId;
    std::string m_Secret;
};

}  // namespace MMORPG
