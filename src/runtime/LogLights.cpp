/*
 * Build creates the lights and the panel, and Refresh then copies the log object's counts into
 * them. Refresh skips a level that has no light, so counts show only after Build, while the labels
 * and the status flag are updated either way.
 */
#include "runtime/LogLights.h"

#include <utility>

#include "runtime/SafeFormat.h"

namespace MMORPG {
namespace {

constexpr int kFirstLevel = static_cast<int>(ELogLevel::Debug);
constexpr int kLastLevel = static_cast<int>(ELogLevel::Fatal);
// Equal to the name box width, so neighbouring names touch while the 33-wide lamps leave a gap of
// 5.
constexpr int kLightStep = 38;
constexpr RGB kPanelColour{240, 240, 240};

LogLight MakeLight(int level, int x) {
    return LogLight{
        .level = static_cast<ELogLevel>(level),
        .text = "0",
        .background = LogLevelColour(ELogLevel::Nomal),
        .lamp = {x, 2, 33, 22},
        .name = std::string(LogLevelName(level)),
        .nameColour = LogLevelColour(level),
        .nameBox = {x, 24, 38, 8},
    };
}

}  // namespace

LogLights::LogLights(LogObject& log) : m_Log(log) {}

void LogLights::Build() {
    // Starting over resets the texts to "0" until the next Refresh and invalidates pointers
    // obtained from Light.
    m_Lights.clear();
    int x = 2;
    for (int level = kFirstLevel; level <= kLastLevel; ++level) {
        m_Lights.push_back(MakeLight(level, x));
        x += kLightStep;
    }
    // After seven steps x is 2 + 7 * 38 = 268, which becomes the panel width.
    m_Panel = LogLightsPanel{.caption = {}, .width = x, .height = 40, .colour = kPanelColour};
}

void LogLights::Refresh() {
    for (int level = kFirstLevel; level <= kLastLevel; ++level) {
        const int count = m_Log.GetCount(level);
        LogLight* light = FindLight(static_cast<ELogLevel>(level));
        if (count == 0 || light == nullptr) continue;
        light->text = std::to_string(count);
        light->background = LogLevelColour(level);
    }
    const int fatal = m_Log.GetFatalCount();
    m_FatalLabel = m_Log.GetLastFatalTime() != 0
                       ? SafeFormat("FatalErrorCnt : %d, ErrorTime : %s", fatal, m_Log.GetLastFatalTimeText())
                       : SafeFormat("FatalErrorCnt : %d", fatal);
    m_LogFailLabel = SafeFormat("LogFatalError : %d", m_Log.GetLogFailCount());
    if (fatal > 0 || m_Log.GetErrorCount() > 0) m_StatusHot = true;
}

const LogLight* LogLights::Light(ELogLevel level) const {
    for (const LogLight& light : m_Lights)
        if (light.level == level) return &light;
    return nullptr;
}

// The cast drops only the const added by as_const, since this method runs on a non-const object.
LogLight* LogLights::FindLight(ELogLevel level) { return const_cast<LogLight*>(std::as_const(*this).Light(level)); }

}  // namespace MMORPG
