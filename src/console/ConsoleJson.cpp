/*
 * Turns snapshots into the JSON the page reads, and the bodies of action requests into checked
 * arguments. The rendering functions only read the snapshot they are given. In the other direction
 * ParseActionArgs picks the reader for the action; the reader either fills ConsoleArgs or leaves a
 * message for the client. Indexes are measured against the snapshot's lists, so without a snapshot
 * they are refused. The code that runs the commands relies on these checks and does not repeat
 * them.
 */
#include "console/ConsoleJson.h"

#include <nlohmann/json.hpp>

#include <climits>

#include "console/ConsoleSettings.h"

namespace MMORPG {
namespace {

using nlohmann::json;

// Texts come from settings files and the log and may hold bytes that are not
// UTF-8: replace them rather than fail the whole answer.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// These words tell the page how to read "value" and "default" in the same row.
const char* TypeName(EKvType type) {
    switch (type) {
        case EKvType::Bool: return "bool";
        case EKvType::Int: return "int";
        case EKvType::Text: return "text";
        case EKvType::Unknown: break;
    }
    return "unknown";
}

// Settings keep switches as numbers, so a Bool becomes true for anything but 0. An Unknown type
// falls through to the plain number.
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

// Groups and rows are arrays rather than objects keyed by name, which keeps the snapshot's order
// on the page. The default goes out in the same form as the value, so the two can be compared
// directly.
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
        // The caption is the first cell and the sub-items follow, so a thread with three sub-items
        // gives a row of four cells.
        json cells = json::array({r.caption});
        for (const std::string& cell : r.subItems) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return Dump({{"columns", std::move(columns)}, {"rows", std::move(rows)}});
}

// The doubled braces matter: a list of pairs that start with a string becomes an object, here
// {"queued":"save"}.
std::string QueuedJson(std::string_view action) { return Dump({{"queued", action}}); }

std::string ErrorJson(const std::string& text) { return Dump({{"error", text}}); }

}  // namespace MMORPG

namespace MMORPG {
namespace {

using nlohmann::json;

json Table(const WatchTable& t) { return {{"columns", t.columns}, {"rows", t.rows}}; }

// A colour goes out as three numbers, so pure red is [255,0,0] if the channels run to 255.
json Rgb(RGB c) { return json::array({c.r, c.g, c.b}); }

// Gives nothing for a missing key and for a value of another type: 5 is taken, while 5.0 and "5"
// are not.
std::optional<int64_t> Integer(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

// Returns false so that a reader can set its message and leave in one statement.
bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// One index into a list of `size` rows.
bool ReadIndex(const json& body, int32_t size, const char* what, ConsoleArgs& args, std::string& error) {
    const std::optional<int64_t> index = Integer(body, "index");
    if (!index) return Fail(error, "\"index\" must be an integer");
    // The last valid index is size - 1, and a size of 0 refuses them all. That is how a request
    // without a snapshot ends here with "0 rows".
    if (*index < 0 || *index >= size)
        return Fail(error, "index " + std::to_string(*index) + " is not a row of the " + what + " list (" +
                               std::to_string(size) + " rows)");
    args.indexes = {static_cast<int32_t>(*index)};
    return true;
}

// Stops at the first bad element. Indexes read before it stay in args, but ParseActionArgs then
// discards args as a whole, so a kick is never carried out for part of a list.
bool ReadIndexes(const json& body, int32_t poolSize, ConsoleArgs& args, std::string& error) {
    const auto it = body.find("indexes");
    if (it == body.end() || !it->is_array() || it->empty()) return Fail(error, "\"indexes\" must be a non-empty array");
    // Bounds the work before the loop. Repeated slots are not filtered: with a pool of 10, [3,3]
    // passes and both entries are queued.
    if (it->size() > static_cast<size_t>(poolSize)) return Fail(error, "more indexes than the pool has slots");
    for (const json& v : *it) {
        if (!v.is_number_integer()) return Fail(error, "every index must be an integer");
        const int64_t i = v.get<int64_t>();
        if (i < 0 || i >= poolSize)
            return Fail(error, "index " + std::to_string(i) + " is not a slot of the pool (" +
                                   std::to_string(poolSize) + " slots)");
        args.indexes.push_back(static_cast<int32_t>(i));
    }
    return true;
}

// Only a JSON boolean will do; 0, 1 and "true" are refused rather than converted.
bool ReadBool(const json& body, ConsoleArgs& args, std::string& error) {
    const auto it = body.find("on");
    if (it == body.end() || !it->is_boolean()) return Fail(error, "\"on\" must be true or false");
    args.on = it->get<bool>();
    return true;
}

constexpr size_t kMaxSettingText = 256;

// A key of either file and a value of the key's type.
bool ReadSetting(const json& body, ConsoleArgs& args, std::string& error) {
    const auto key = body.find("key");
    if (key == body.end() || !key->is_string()) return Fail(error, "\"key\" must be a settings key");
    // The definition decides which JSON type the value must have and whether it lands in number or
    // text.
    const SettingDef* def = ConsoleSettings::Definition(key->get<std::string>());
    if (!def) return Fail(error, "no setting named " + key->get<std::string>());
    args.key = key->get<std::string>();
    const auto value = body.find("value");
    if (value == body.end()) return Fail(error, "\"value\" is missing");
    switch (def->type) {
        case EKvType::Bool:
            if (!value->is_boolean()) return Fail(error, args.key + " takes true or false");
            // Switches travel as 1 or 0 in number, the same field as integers, because
            // ConsoleSettings::Set takes one number and one text.
            args.number = value->get<bool>() ? 1 : 0;
            return true;
        case EKvType::Int:
            if (!value->is_number_integer() || value->get<int64_t>() < INT32_MIN || value->get<int64_t>() > INT32_MAX)
                return Fail(error, args.key + " takes a 32-bit integer");
            args.number = value->get<int64_t>();
            return true;
        case EKvType::Text: {
            if (!value->is_string()) return Fail(error, args.key + " takes a text");
            args.text = value->get<std::string>();
            // The limit counts bytes, not characters: 85 Chinese characters of three UTF-8 bytes
            // each make 255 and pass, 86 make 258 and do not. A line break is refused because the
            // value has to stay on one line.
            if (args.text.size() > kMaxSettingText || args.text.find_first_of("\r\n") != std::string::npos)
                return Fail(error, args.key + " takes one line of at most 256 bytes");
            return true;
        }
        case EKvType::Unknown: break;
    }
    // A key whose definition has no usable type is answered as if it did not exist.
    return Fail(error, "no setting named " + args.key);
}

bool ReadArgs(EConsoleAction action, const json& body, const ConsoleSnapshot* s, ConsoleArgs& args,
              std::string& error) {
    // Sizes come from the snapshot the caller passed, and a null one counts as empty lists.
    const int32_t poolSize = s ? s->watch.pool.total : 0;
    const int32_t runGates = s ? static_cast<int32_t>(s->watch.runGate.rows.size()) : 0;
    switch (action) {
        case EConsoleAction::FindPlayer: {
            const auto it = body.find("accID");
            if (it == body.end() || !it->is_string() || it->get<std::string>().empty() ||
                it->get<std::string>().size() > 64)
                return Fail(error, "\"accID\" must be an account id of 1 to 64 characters");
            args.accID = it->get<std::string>();
            return true;
        }
        case EConsoleAction::KickPlayers: return ReadIndexes(body, poolSize, args, error);
        case EConsoleAction::WatchPlayer: return ReadIndex(body, poolSize, "PlayerPool", args, error);
        case EConsoleAction::KickRunGate:
            // This check also guards the next line: with a null snapshot runGates is 0, every
            // index fails, and s is not dereferenced.
            if (!ReadIndex(body, runGates, "RunGate", args, error)) return false;
            // The table keeps a row for a gate slot without a connection; its first cell is empty
            // then, and there is nobody to kick.
            if (s->watch.runGate.rows[static_cast<size_t>(args.indexes[0])][0].empty())
                return Fail(error, "no RunGate is connected on row " + std::to_string(args.indexes[0]));
            return true;
        case EConsoleAction::EnableWatch:
        case EConsoleAction::DebugModule: return ReadBool(body, args, error);
        case EConsoleAction::ForceVersion: {
            const auto it = body.find("version");
            // A missing or non-string version becomes the empty string, which the comparison below
            // refuses like a wrong name.
            const std::string v = it != body.end() && it->is_string() ? it->get<std::string>() : "";
            if (v != "tsvGB" && v != "tsvBIG5") return Fail(error, "\"version\" must be \"tsvGB\" or \"tsvBIG5\"");
            // The two names become the numbers the service is given: "tsvGB" is 1 and "tsvBIG5" is
            // 2.
            args.number = v == "tsvGB" ? 1 : 2;
            return true;
        }
        case EConsoleAction::DeleteFamily: {
            const std::optional<int64_t> family = Integer(body, "family");
            // The bounds are those of a uint32_t, to which RunWatchAction later narrows the
            // number.
            if (!family || *family < 0 || *family > UINT32_MAX)
                return Fail(error, "\"family\" must be a family number from 0 to 4294967295");
            args.number = *family;
            return true;
        }
        case EConsoleAction::SetSetting: return ReadSetting(body, args, error);
        default: return true;  // the buttons of the main window take nothing
    }
}

// Depends on the order of EConsoleAction: Start to ApplyIocpMap are its first six values. An
// action inserted among them would have its body ignored, and one added behind them is expected to
// send a JSON object unless it is named here.
bool TakesNoBody(EConsoleAction action) {
    return action <= EConsoleAction::ApplyIocpMap || action == EConsoleAction::ClearGrade ||
           action == EConsoleAction::ResetMapPlayer;
}

}  // namespace

// The player lists give only their total and columns here. Their rows can be many and are fetched
// in pages through PlayersJson, which keeps this answer small enough to poll.
std::string WatchJson(const ConsoleSnapshot& s) {
    const WatchSnapshot& w = s.watch;
    json labels = json::array();
    for (const WatchLabel& l : w.labels) labels.push_back({{"id", l.id}, {"text", l.text}});
    json lights = json::array();
    for (const LogLightView& l : w.lights)
        lights.push_back({{"name", l.name}, {"text", l.text}, {"background", Rgb(l.background)},
                          {"nameColour", Rgb(l.nameColour)}});
    const WatchGraphs& g = w.graphs;
    // In the graphs a pair holds the received series first and the sent one second; loginQueue is
    // a single series without a pair.
    return Dump({{"labels", std::move(labels)},
                  {"tables",
                   {{"runGate", Table(w.runGate)},
                    {"mapServer", Table(w.mapServer)},
                    {"gameServer", Table(w.gameServer)},
                    {"interfaceServer", Table(w.interfaceServer)},
                    {"mapPlayer", Table(w.mapPlayer)},
                    {"funcReg", Table(w.funcReg)},
                    {"runGateIocp", Table(w.runGateIocp)},
                    {"mapServerIocp", Table(w.mapServerIocp)}}},
                  {"graphs",
                   {{"runGate", {g.runGateRecv, g.runGateSend}},
                    {"mapServer", {g.mapServerRecv, g.mapServerSend}},
                    {"loginQueue", g.loginQueue},
                    {"dataServer", {g.dataServerRecv, g.dataServerSend}},
                    {"gameServer", {g.gameServerRecv, g.gameServerSend}}}},
                  {"lights", std::move(lights)},
                  {"statusLight", Rgb(w.statusLight)},
                  {"pool", {{"total", w.pool.total}, {"columns", w.pool.columns}}},
                  {"online", {{"total", w.online.total}, {"columns", w.online.columns}}},
                  {"takenAt", s.takenAt}});
}

// The snapshot holds only a window of the list, starting at list.offset, while the client asks in
// positions of the whole list. Each position inside the total yields one row, so rows[0] is the
// row at the requested offset.
std::string PlayersJson(const ConsoleSnapshot& s, bool online, int32_t offset, int32_t count) {
    const PlayerListView& list = online ? s.watch.online : s.watch.pool;
    json rows = json::array();
    for (int32_t i = offset; i < offset + count && i < list.total; ++i) {
        // With 500 players and 50 rows held from offset 100, a request for 140 to 159 finds
        // positions 40 to 49 in the window and gets null for the ten after them.
        const int64_t at = static_cast<int64_t>(i) - list.offset;
        if (at >= 0 && at < static_cast<int64_t>(list.rows.size()))
            rows.push_back(list.rows[static_cast<size_t>(at)]);
        else
            rows.push_back(nullptr);
    }
    return Dump({{"total", list.total}, {"offset", offset}, {"columns", list.columns}, {"rows", std::move(rows)}});
}

// The answer is a success either way; a negative index is reported as "found": false, and the page
// can show the message as it is.
std::string FoundJson(int32_t poolIndex) {
    if (poolIndex < 0) return Dump({{"found", false}, {"message", "No Exist!"}});
    return Dump({{"found", true}, {"poolIndex", poolIndex}});
}

std::optional<ConsoleArgs> ParseActionArgs(EConsoleAction action, const std::string& body,
                                           const ConsoleSnapshot* snapshot, std::string& error) {
    ConsoleArgs args;
    // Returns before parsing, so an empty body, or one that is not JSON, does not matter for these
    // actions.
    if (TakesNoBody(action)) return args;
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so gets the same message as an array or a number would.
    const json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object()) {
        error = "the body must be a JSON object";
        return std::nullopt;
    }
    if (!ReadArgs(action, parsed, snapshot, args, error)) return std::nullopt;
    return args;
}

}  // namespace MMORPG
