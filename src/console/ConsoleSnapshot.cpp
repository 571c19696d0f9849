/*
 * Gathers what the console shows into plain values. TakeConsoleSnapshot builds the form's view,
 * the settings groups and the thread rows, all under one `now`, and leaves the last member of the
 * snapshot empty. The settings part sorts each table key into a group by its name, so a new key
 * needs no code here unless it belongs to the real-time list.
 */
#include "console/ConsoleSnapshot.h"

#include <algorithm>
#include <array>

#include "console/ConsoleSettings.h"
#include "console/TBalanceServerMainFrm.h"
#include "runtime/Clock.h"

namespace MMORPG {
namespace {

constexpr uint32_t kMinuteMs = 60000;

// The keys the Apply button hands to the running service; the other plain
// keys are read only by Start.
constexpr std::array<std::string_view, 8> kRealTimeKeys = {
    "edtPlayerLoginQueueCount", "edtRefreshPlayerQueueInterval", "edtMaxRungatePack", "edtServerSupportTime",
    "edtServerNO",              "cbDebugModule",                 "btEnableWatch",     "edtMaxUnsentMiB",
};

// Each row carries the current value beside the table's default. A bool is stored as 0 or 1 in
// `number`, and `text` stays empty for keys that are not text. The group's enum value is the index
// into `groups`, which must therefore already hold all four.
template <size_t N>
void AddRows(std::vector<SettingsGroupView>& groups, const ConsoleSettings& settings,
             const std::array<SettingDef, N>& defs) {
    for (const SettingDef& d : defs) {
        SettingRow row{std::string(d.key), d.type, 0, {}, d.number, std::string(d.text)};
        if (d.type == EKvType::Text)
            row.text = settings.Text(d.key);
        else
            row.number = d.type == EKvType::Bool ? settings.Bool(d.key) : settings.Int(d.key);
        groups[static_cast<size_t>(SettingsGroupOf(d.key))].rows.push_back(std::move(row));
    }
}

}  // namespace

// Prefixes are tested first, and only from the start of the key: edtGateServerHackAttackValue goes
// to GateIocp, but edtCenterGateServerPort falls through to NeedRestart, as does any unknown key.
ESettingsGroup SettingsGroupOf(std::string_view key) {
    if (key.starts_with("edtGateServer")) return ESettingsGroup::GateIocp;
    if (key.starts_with("edtMapServer")) return ESettingsGroup::MapIocp;
    if (std::find(kRealTimeKeys.begin(), kRealTimeKeys.end(), key) != kRealTimeKeys.end())
        return ESettingsGroup::RealTime;
    return ESettingsGroup::NeedRestart;
}

std::string_view SettingsGroupCaption(ESettingsGroup group) {
    switch (group) {
        case ESettingsGroup::NeedRestart: return "Setting(Need Restart On Change)";
        case ESettingsGroup::RealTime: return "RealTimeSetting";
        case ESettingsGroup::GateIocp: return "IOCP Param For Gate Server";
        case ESettingsGroup::MapIocp: return "IOCP Param For Map Server";
    }
    return {};
}

ConsoleViewModel MakeViewModel(const TBalanceServerMainFrm& frm, uint32_t now) {
    const ConsoleView v = frm.View();
    ConsoleViewModel m;
    m.caption = v.caption;
    m.statusText = v.statusText;
    m.versionLabel = v.versionLabel;
    m.startDateTime = v.startDateTime;
    m.running = v.running;
    m.startEnabled = v.startEnabled;
    m.stopEnabled = v.stopEnabled;
    m.statusLightVisible = v.statusLightVisible;
    m.statusLightColour = v.statusLightColour;
    // A start time of 0 counts as not started and leaves the minutes at their default. The
    // division drops the part minute: a difference of 150000 ms gives 2.
    if (v.running && v.startTime != 0) m.runMinutes = TickDiff(now, v.startTime) / kMinuteMs;
    return m;
}

// The groups must be pushed in the order of their enum values, because AddRows finds them by
// index. Server keys come before config keys within a group.
std::vector<SettingsGroupView> MakeSettingsView(const ConsoleSettings& settings) {
    std::vector<SettingsGroupView> groups;
    for (ESettingsGroup g : {ESettingsGroup::NeedRestart, ESettingsGroup::RealTime, ESettingsGroup::GateIocp,
                             ESettingsGroup::MapIocp})
        groups.push_back({g, std::string(SettingsGroupCaption(g)), {}});
    AddRows(groups, settings, kServerIniSettings);
    AddRows(groups, settings, kConfigIniSettings);
    return groups;
}

std::vector<ThreadRow> MakeThreadRows(const ThreadManagerView& threads) {
    std::vector<ThreadRow> rows;
    const int count = threads.GetCount();
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) rows.push_back(threads.Row(i));
    return rows;
}

ConsoleSnapshot TakeConsoleSnapshot(TBalanceServerMainFrm& frm, const ThreadManagerView& threads, uint32_t now) {
    return {now, MakeViewModel(frm, now), MakeSettingsView(frm.Settings()), MakeThreadRows(threads), {}};
}

}  // namespace MMORPG
