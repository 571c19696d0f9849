/*
 * Puts the recorder page, the packet statistics and the map chart on the HTTP server as JSON, with
 * one plain text export. Reads are GET routes that check their query numbers and then ask the
 * views. Changes are POST routes registered through Action, which checks the header and the body
 * before the handler runs and logs the request afterwards. Recorder actions answer with the state
 * after the change, so the page can redraw from the reply. Handlers keep references to the views
 * and the snapshot store, which must therefore outlive the server.
 */
#include "console/PackViewRoutes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "console/ConsoleHttpServer.h"
#include "console/ConsoleJson.h"
#include "console/ConsoleSnapshotStore.h"
#include "console/PackGradeView.h"
#include "console/PackRecorderView.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

using nlohmann::json;
using Handler = std::function<void(const json& body, httplib::Response& res)>;

constexpr const char* kJson = "application/json; charset=utf-8";

// Compact output. Bytes that are not valid UTF-8 are replaced; the library's default handling
// would throw from the middle of a reply.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void SendError(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(ErrorJson(text), kJson);
}

void SendJson(httplib::Response& res, const json& j) {
    // These figures change from one request to the next, so a stored reply would show old ones.
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump(j), kJson);
}

json SlicesJson(const std::vector<PieSlice>& slices) {
    // An explicit array, so that no slices give [] and not null.
    json out = json::array();
    for (const PieSlice& s : slices) out.push_back({{"label", s.label}, {"value", s.value}, {"colour", s.colour}});
    return out;
}

json WayJson(const RecorderWayState& w) {
    return {{"name", w.name}, {"packCount", w.packCount}, {"records", w.records}, {"enabled", w.enabled}};
}

json RecorderJson(const PackRecorderState& s) {
    json recorders = json::array();
    for (const RecorderState& r : s.recorders)
        recorders.push_back({{"name", r.name}, {"id", r.id}, {"recv", WayJson(r.recv)}, {"send", WayJson(r.send)}});
    return {{"recorders", std::move(recorders)}, {"selected", s.selected},         {"send", s.send},
            {"enableWatch", s.enableWatch},      {"enableFilter", s.enableFilter}, {"converseFilter", s.converseFilter},
            {"patterns", s.patterns}};
}

// A field of the body of the expected type; throws json::exception otherwise.
bool Flag(const json& body, const char* name) { return body.at(name).get<bool>(); }
int Index(const json& body, const char* name) { return body.at(name).get<int>(); }

// An action: the header every action carries, a JSON body (or none), a log
// line with who asked; a body that does not fit gets 400 and changes nothing.
void Action(httplib::Server& s, const std::string& path, Handler handler) {
    // Path and handler are captured by value because this function returns long before the first
    // request arrives.
    s.Post(path, [path, handler](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value(ConsoleHttpServer::kActionHeader) != "1")
            return SendError(res, 403, std::string("actions need the header ") + ConsoleHttpServer::kActionHeader + ": 1");
        json body = json::object();
        // An empty body counts as {}: actions without fields work with no body, and the others
        // fail on their first missing field with 400.
        if (!req.body.empty()) {
            // With exceptions turned off, a syntax error comes back as a discarded value. Valid
            // JSON of another kind, such as [1] or 5, is refused as well.
            body = json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) return SendError(res, 400, path + ": the body is not a JSON object");
        }
        try {
            handler(body, res);
        } catch (const json::exception& e) {
            return SendError(res, 400, path + ": " + e.what());
        }
        // Handlers report a refusal through SendError with a status of 400 or more, and those
        // requests are not logged as carried out.
        if (res.status < 400)
            GetLog()->Info("Console: %s requested by %s:%d", path, req.remote_addr, req.remote_port);
    });
}

// The fallback stands for an absent parameter; a malformed one gives -1, which the callers' range
// checks turn into 400. A sign is not a digit, so "-5" gives -1 too.
int IntParam(const httplib::Request& req, const char* name, int fallback) {
    if (!req.has_param(name)) return fallback;
    const std::string text = req.get_param_value(name);
    // Nine digits reach 999999999 at most, which fits an int, so std::stoi cannot throw for range,
    // and adding a page's count to such an offset does not overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(text);
}

void RouteRecorder(httplib::Server& s, PackRecorderView& view) {
    s.Get("/api/recorder", [&view](const httplib::Request&, httplib::Response& res) {
        SendJson(res, RecorderJson(view.State()));
    });
    s.Get("/api/recorder/rows", [&view](const httplib::Request& req, httplib::Response& res) {
        const int offset = IntParam(req, "offset", 0);
        const int count = IntParam(req, "count", 100);
        // Catches the -1 of IntParam too. A count of 0 is allowed and returns the total without
        // rows.
        if (offset < 0 || count < 0 || count > PackRecorderView::kMaxPageRows)
            return SendError(res, 400, "offset must be 0 or more and count 0 to " +
                                           std::to_string(PackRecorderView::kMaxPageRows));
        const PackRowsPage page = view.Rows(offset, count);
        json columns = json::array();
        for (std::string_view c : kPackListColumns) columns.push_back(c);
        SendJson(res, {{"columns", std::move(columns)}, {"total", page.total}, {"offset", page.offset},
                       {"rows", page.rows}});
    });
    s.Get("/api/recorder/export", [&view](const httplib::Request&, httplib::Response& res) {
        const PackRecorderState state = view.State();
        const RecorderState& r = state.recorders.at(static_cast<size_t>(state.selected));
        std::string name = (state.send ? r.send : r.recv).name;
        // The way's name becomes the file name: "RunGate Recv" is offered as RunGate_Recv.txt.
        for (char& c : name)
            if (c == ' ') c = '_';
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".txt\"");
        res.set_header("Cache-Control", "no-store");
        res.set_content(view.ExportText(), "text/plain; charset=utf-8");
    });

    Action(s, "/api/recorder/select", [&view](const json& b, httplib::Response& res) {
        // Both fields are read before Select runs, so a missing or mistyped one throws while the
        // old selection still stands.
        if (!view.Select(Index(b, "recorder"), Flag(b, "send"))) return SendError(res, 400, "no such recorder");
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/enable-watch", [&view](const json& b, httplib::Response& res) {
        view.EnableWatch(Flag(b, "on"));
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/filter", [&view](const json& b, httplib::Response& res) {
        view.SetFilter(Flag(b, "enableFilter"), Flag(b, "converseFilter"));
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/add-filter", [&view](const json& b, httplib::Response& res) {
        std::string error;
        // The pattern is checked and upper-cased before it reaches the way, since the search in
        // the records' hex text is case-sensitive.
        std::optional<std::string> pattern = ParseWatchPattern(b.at("pattern").get<std::string>(), error);
        if (!pattern) return SendError(res, 400, "InputWatchHexStr: " + error);
        view.AddFilter(std::move(*pattern));
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/del-filter", [&view](const json& b, httplib::Response& res) {
        // An index out of range is no error: the reply is the unchanged state.
        view.DeleteFilter(Index(b, "index"));
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/clear-filters", [&view](const json&, httplib::Response& res) {
        view.ClearFilters();
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/enable-all", [&view](const json& b, httplib::Response& res) {
        view.EnableAllRec(Flag(b, "on"));
        SendJson(res, RecorderJson(view.State()));
    });
    Action(s, "/api/recorder/clear", [&view](const json&, httplib::Response& res) {
        view.ClearWay();
        SendJson(res, RecorderJson(view.State()));
    });
}

json GradeJson(const PackGradeTable& t) {
    json columns = json::array();
    for (std::string_view c : kGradeColumns) columns.push_back(c);
    // The last caption gives way to the sum, so the column's heading reads for example "Total12.50
    // kb".
    columns.back() = t.totalCaption;
    return {{"title", t.title}, {"columns", std::move(columns)}, {"rows", t.rows}, {"slices", SlicesJson(t.slices)}};
}

void RouteGrade(httplib::Server& s, PackViews views) {
    // The parameter `views` ends with this function, so the handlers capture the grade's address
    // and a copy of setGrading, not `views` itself.
    s.Get("/api/grade", [grade = &views.grade](const httplib::Request& req, httplib::Response& res) {
        const int direction = IntParam(req, "direction", 0);
        const int tab = IntParam(req, "tab", 0);
        // MakePackGradeTable leaves this check to its caller, as both numbers index fixed arrays.
        if (direction < 0 || direction >= static_cast<int>(kGradeDirections.size()) || tab < 0 ||
            tab >= static_cast<int>(kGradeTypeTabs.size()))
            return SendError(res, 400, "direction must be 0 to 9 and tab 0 to 6");
        json j = GradeJson(MakePackGradeTable(*grade, direction, tab));
        // The names go along in index order, so the position of a name is the value to send back
        // as direction or tab.
        j["directions"] = kGradeDirections;
        j["tabs"] = kGradeTypeTabs;
        SendJson(res, j);
    });
    Action(s, "/api/grade/open", [setGrading = views.setGrading](const json&, httplib::Response& res) {
        setGrading(true);
        SendJson(res, {{"grading", true}});
    });
    Action(s, "/api/grade/clear", [grade = &views.grade](const json&, httplib::Response& res) {
        grade->Clear();
        SendJson(res, {{"cleared", true}});
    });
}

}  // namespace

void RoutePackViews(httplib::Server& s, PackViews views, ConsoleSnapshotStore& store) {
    RouteRecorder(s, views.recorder);
    RouteGrade(s, views);
    s.Get("/api/map-chart", [&store](const httplib::Request&, httplib::Response& res) {
        // The shared pointer keeps this snapshot alive until the reply is built, even if the store
        // moves on to a newer one.
        const std::shared_ptr<const ConsoleSnapshot> snapshot = store.Latest();
        if (!snapshot) return SendError(res, 503, "the console has no snapshot yet; try again in a second");
        SendJson(res, {{"caption", "地图服务器人数图表"}, {"slices", SlicesJson(snapshot->watch.mapPlayerChart)}});
    });
    // A GET on an action's path gets 405 with the allowed method, where it would otherwise be 404.
    // The names are listed by hand, so a new action needs its name added here; the read routes
    // "rows" and "export" are not in the list.
    s.Get(R"(/api/(recorder|grade)/(select|enable-watch|filter|add-filter|del-filter|clear-filters|enable-all|clear|open))",
          [](const httplib::Request&, httplib::Response& res) {
              res.set_header("Allow", "POST");
              SendError(res, 405, "actions are POST only");
          });
}

}  // namespace MMORPG
