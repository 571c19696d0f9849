/*
 * Turns log entries and timer ticks into reports of the log's error counts. Init installs the log
 * hook, reads the settings and finally sets m_Initialised, which gates both paths. The hook sends
 * one report at the first serious entry, on the thread that logged it; Tick repeats the report by
 * interval. Both share m_LastReportTime, so a report from the hook also postpones the next timed
 * one.
 */
#include "runtime/CErrorLogEventNotice.h"

#include <unistd.h>

#include "runtime/Clock.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {

CErrorLogEventNotice::CErrorLogEventNotice(LogObject& log, EventCollector& collector, std::string iniFile)
    : m_Log(log), m_Collector(collector), m_IniFile(std::move(iniFile)) {}

CErrorLogEventNotice::~CErrorLogEventNotice() {
    // A zero id means that no hook was installed.
    if (m_Hook) m_Log.RemoveNotify(m_Hook);
}

CErrorLogEventNotice& CErrorLogEventNotice::Instance() {
    static auto* notice = new CErrorLogEventNotice;  // the log's hook points at it until the process ends
    return *notice;
}

void CErrorLogEventNotice::Init(const std::string& serverName) {
    if (m_Initialised.load()) return;
    m_Config = CreateConfig();
    if (!m_Config) return;
    if (::access(m_IniFile.c_str(), F_OK) != 0) return;  // no file: reporting stays off

    // Entries logged while the settings are still being read reach the hook, but OnLogEntry drops
    // them until m_Initialised is set.
    m_Hook = m_Log.AddNotify([this](int level, const char* text) { OnLogEntry(level, text); });
    m_Config->Open(m_IniFile, kSection);
    const bool open = m_Config->ReadBool("IsOpen", false);
    if (!open) return;

    const std::string secret = m_Config->ReadString("Secret", "");
    const std::string appId = m_Config->ReadString("AppId", "");
    m_Collector.SetReportParam(appId, secret);
    m_SessionID = m_Config->ReadString("SessionID", "");
    m_ProductID = m_Config->ReadString("ProductID", "");
    m_ZoneName = m_Config->ReadString("ZoneName", "");
    m_OperatorID = m_Config->ReadString("OperatorID", "");
    m_EventID = m_Config->ReadInt("EventID", 22222);
    m_Interval = static_cast<uint32_t>(m_Config->ReadInt("Interval", 60000));
    m_ServerName = serverName;
    m_IsOpen.store(true);
    // Stored last: a thread that sees this flag set also sees the identifiers, interval and server
    // name written above.
    m_Initialised.store(true);
}

void CErrorLogEventNotice::OnLogEntry(int level, const char* text) {
    if (!m_Initialised.load() || !m_IsOpen.load()) return;
    // Relies on the ELogLevel values running from PyErr up to Fatal with the reportable levels
    // between them.
    if (level < static_cast<int>(ELogLevel::PyErr) || level > static_cast<int>(ELogLevel::Fatal)) return;
    // Two threads may log their first error at once: only one of them reports.
    if (m_Reported.exchange(true)) return;
    Report();
    m_LastReportTime.store(GetTickMs());
}

void CErrorLogEventNotice::Tick() {
    // m_IsOpen needs no check here, because m_Initialised is set only after IsOpen was read as
    // true.
    if (!m_Initialised.load()) return;
    const uint32_t now = GetTickMs();
    if (TickDiff(now, m_LastReportTime.load()) < m_Interval) return;
    Report();
    m_LastReportTime.store(now);
}

// The counts are read at the time of the call, so a report carries the log's current counts, for
// example "name,2,5,0".
std::string CErrorLogEventNotice::ReportText() const {
    return SafeFormat("%s,%d,%d,%d", m_ServerName, m_Log.GetCount(static_cast<int>(ELogLevel::PyErr)),
                      m_Log.GetCount(static_cast<int>(ELogLevel::Error)),
                      m_Log.GetCount(static_cast<int>(ELogLevel::Fatal)));
}

void CErrorLogEventNotice::Report() {
    if (!m_Initialised.load()) return;
    m_Collector.ReportEvent(m_SessionID, m_ProductID, m_ZoneName, m_OperatorID, m_EventID, ReportText());
}

}  // namespace MMORPG
