#pragma once
// Reports the error counts of the log to the event collector: once at the
// first script error, error or fatal entry, and again every Interval ms from
// the console's state timer. Everything is switched by "ErrorLogEventNotice.ini";
// without that file nothing is ever reported.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/EventCollector.h"
#include "runtime/KvConfig.h"
#include "runtime/Log.h"

namespace MMORPG {

class CErrorLogEventNotice {
public:
    static constexpr const char* kIniFile = "ErrorLogEventNotice.ini";
    static constexpr const char* kSection = "ErrorLogEventNotice";

    explicit CErrorLogEventNotice(LogObject& log = *GetLog(), EventCollector& collector = EventCollector::Instance(),
                                  std::string iniFile = kIniFile);
    // Takes the hook back from the log, if it holds this notice's.
    ~CErrorLogEventNotice();
    CErrorLogEventNotice(const CErrorLogEventNotice&) = delete;
    CErrorLogEventNotice& operator=(const CErrorLogEventNotice&) = delete;

    // The process-wide notice, created on first use.
    static CErrorLogEventNotice& Instance();

    void Init(const std::string& serverName);
    // The log's notification hook: may run on any thread.
    void OnLogEntry(int level, const char* text);
    // From the console's state timer.
    void Tick();
    void Report();

    bool IsInitialised() const { return m_Initialised.load(); }
    bool IsOpen() const { return m_IsOpen.load(); }
    // "%s,%d,%d,%d": the server name and the counts of PyErr, Error and Fatal entries.
    std::string ReportText() const;

private:
    LogObject& m_Log;
    EventCollector& m_Collector;
    std::string m_IniFile;
    LogNotifyId m_Hook = 0;  // the log's listener while installed

    std::atomic<bool> m_IsOpen{false};
    std::string m_SessionID;
    std::string m_ProductID;
    std::string m_ZoneName;
    std::string m_OperatorID;
    int32_t m_EventID = 22222;
    std::string m_ServerName;
    std::atomic<bool> m_Reported{false};
    std::atomic<uint32_t> m_LastReportTime{0};
    uint32_t m_Interval = 60000;
    std::atomic<bool> m_Initialised{false};
    std::unique_ptr<KvConfig> m_Config;
};

}  // namespace MMORPG
