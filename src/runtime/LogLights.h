#pragma once
// The operator's view of the log, free of any widget toolkit: one light per
// level from Debug to Fatal counting its messages, the fatal and log-failure
// labels, and the status light that turns once anything failed. The console
// draws what this model holds.
#include <string>
#include <vector>

#include "runtime/Log.h"
#include "runtime/LogLevel.h"

namespace MMORPG {

struct LogRect {
    int x, y, width, height;
    bool operator==(const LogRect&) const = default;
};

struct LogLight {
    ELogLevel level;
    std::string text;  // message count, "0" until the first message
    RGB background;    // unlit grey until the first message
    LogRect lamp;      // bold black 10-point text, centred
    std::string name;  // level name under the lamp, in the level's colour
    RGB nameColour;
    LogRect nameBox;
};

struct LogLightsPanel {
    std::string caption;
    int width = 0;
    int height = 0;
    RGB colour{0, 0, 0};
};

class LogLights {
public:
    static constexpr RGB kLabelColour{255, 0, 255};   // fuchsia labels
    static constexpr RGB kStatusIdle{255, 255, 255};  // white until something failed
    static constexpr RGB kStatusHot{0, 102, 204};     // the desktop's hot-light colour
    static constexpr int kStatusSize = 30;

    explicit LogLights(LogObject& log = *GetLog());
    LogLights(const LogLights&) = delete;
    LogLights& operator=(const LogLights&) = delete;

    // Lays out the seven lights left to right and sizes the panel around them.
    void Build();
    // Lights every level that has messages, rewrites both labels and turns the
    // status light once a fatal or error message exists. A level without
    // messages keeps its last look; the status light never turns back.
    void Refresh();

    const std::vector<LogLight>& Lights() const { return m_Lights; }
    const LogLight* Light(ELogLevel level) const;
    const LogLightsPanel& Panel() const { return m_Panel; }
    // "FatalErrorCnt : %d, ErrorTime : %s" or "FatalErrorCnt : %d"
    const std::string& FatalLabel() const { return m_FatalLabel; }
    // "LogFatalError : %d"
    const std::string& LogFailLabel() const { return m_LogFailLabel; }
    RGB StatusColour() const { return m_StatusHot ? kStatusHot : kStatusIdle; }

private:
    LogLight* FindLight(ELogLevel level);

    LogObject& m_Log;
    std::vector<LogLight> m_Lights;  // in level order, Debug first
    LogLightsPanel m_Panel;
    std::string m_FatalLabel;
    std::string m_LogFailLabel;
    bool m_StatusHot = false;
};

}  // namespace MMORPG
