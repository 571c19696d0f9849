#pragma once
// What the web console shows, copied out of the controller on the console
// thread: the HTTP thread only ever reads a published copy, never the
// controller, the settings or the thread registry themselves.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/WatchView.h"
#include "runtime/KvConfig.h"
#include "runtime/ThreadManagerView.h"

namespace MMORPG {

class TBalanceServerMainFrm;
class ConsoleSettings;

// Caption, status bar, light and buttons.
struct ConsoleViewModel {
    std::string caption;
    std::string statusText;
    std::string versionLabel;
    std::string startDateTime;  // empty before the first successful Start
    bool running = false;
    bool startEnabled = false;
    bool stopEnabled = false;
    bool statusLightVisible = false;
    uint32_t statusLightColour = 0;
    uint32_t runMinutes = 0;  // whole minutes since the last successful Start while running
};

struct SettingRow {
    std::string key;
    EKvType type = EKvType::Unknown;
    int32_t number = 0;  // value of a bool or int key
    std::string text;    // value of a text key
    int32_t defNumber = 0;
    std::string defText;
};

// The tabs the settings are shown on; each Apply button covers one of the last three.
enum class ESettingsGroup : uint8_t { NeedRestart, RealTime, GateIocp, MapIocp };

struct SettingsGroupView {
    ESettingsGroup group;
    std::string caption;
    std::vector<SettingRow> rows;
};

struct ConsoleSnapshot {
    uint32_t takenAt = 0;  // millisecond tick
    ConsoleViewModel view;
    std::vector<SettingsGroupView> settings;  // in the order of ESettingsGroup
    std::vector<ThreadRow> threads;
    WatchSnapshot watch;  // empty unless a ConsoleWatch took it
};

ConsoleViewModel MakeViewModel(const TBalanceServerMainFrm& frm, uint32_t now);
// Every key of both files, each in the group whose button uses it.
std::vector<SettingsGroupView> MakeSettingsView(const ConsoleSettings& settings);
ESettingsGroup SettingsGroupOf(std::string_view key);
std::string_view SettingsGroupCaption(ESettingsGroup group);
std::vector<ThreadRow> MakeThreadRows(const ThreadManagerView& threads);

// Console thread only: it reads the controller, the settings and the registry.
ConsoleSnapshot TakeConsoleSnapshot(TBalanceServerMainFrm& frm, const ThreadManagerView& threads, uint32_t now);

}  // namespace MMORPG
