#include "console/ConsoleJson.h"

#include <nlohmann/json.hpp>

namespace MMORPG {
namespace {

using nlohmann::json;

// Texts come from settings files and the log and may hold bytes that are not
// UTF-8: replace them rather than fail the whole answer.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

const char* TypeName(EKvType type) {
    switch (type) {
        case EKvType::Bool: return "bool";
        case EKvType::Int: return "int";
        case EKvType::Text: return "text";
        case EKvType::Unknown: break;
    }
    return "unknown";
}

json Value(EKvType type, int32_t number, const std::string& text) {
    if (type == EKvType::Text) return text;
    if (type == EKvType::Bool) return number != 0;
    return number;
}

}  // namespace

std::string ViewJson(const ConsoleSnapshot& s) {
    const ConsoleViewModel& v = s.view;
    return Dump({{"caption", v.caption},
                 {"statusText", v.statusText},
                 {"statusLight", {{"visible", v.statusLightVisible}, {"colour", v.statusLightColour}}},
                 {"startEnabled", v.startEnabled},
                 {"stopEnabled", v.stopEnabled},
                 {"running", v.running},
                 {"startDateTime", v.startDateTime},
                 {"runMinutes", v.runMinutes},
                 {"versionLabel", v.versionLabel},
                 {"takenAt", s.takenAt}});
}

std::string SettingsJson(const ConsoleSnapshot& s) {
    json groups = json::array();
    for (const SettingsGroupView& g : s.settings) {
        json rows = json::array();
        for (const SettingRow& r : g.rows)
            rows.push_back({{"key", r.key},
                            {"type", TypeName(r.type)},
                            {"value", Value(r.type, r.number, r.text)},
                            {"default", Value(r.type, r.defNumber, r.defText)}});
        groups.push_back({{"caption", g.caption}, {"rows", std::move(rows)}});
    }
    return Dump({{"groups", std::move(groups)}});
}

std::string ThreadsJson(const ConsoleSnapshot& s) {
    json columns = json::array();
    for (std::string_view c : ThreadManagerView::kColumns) columns.push_back(c);
    json rows = json::array();
    for (const ThreadRow& r : s.threads) {
        json cells = json::array({r.caption});
        for (const std::string& cell : r.subItems) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return Dump({{"columns", std::move(columns)}, {"rows", std::move(rows)}});
}

std::string QueuedJson(std::string_view action) { return Dump({{"queued", action}}); }

std::string ErrorJson(const std::string& text) { return Dump({{"error", text}}); }

}  // namespace MMORPG
