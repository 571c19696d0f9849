/*
 * Turns one refresh of service figures and the latest player copy into a WatchSnapshot of
 * ready-to-show text. ConsoleWatch::Take gathers the inputs and hands them to MakeWatchSnapshot,
 * which refreshes the log lights, then fills labels, tables, player lists, graph points, lights
 * and metrics in one pass. Table cells are plain strings matched to their captions by position, so
 * a column and its cell must be added, moved or removed together. The player copy may be null
 * until the scheduler has made one; lists then keep their captions but have no rows, and player
 * counts show as 0.
 */
#include "console/WatchView.h"

#include <algorithm>

#include "core/CMicroProcess.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {
namespace {

// The position in this array is the statistic number passed to GetEngineStatistic, so entries must
// not be reordered or closed up. The empty caption at index 6 holds its place: that row is shown
// blank and no statistic is asked for.
constexpr std::array<std::string_view, 14> kEngineStateCaptions = {
    "+MaxCloseEndure:%I64u", "+TotalRecvByte:%I64u KB", "+TotalSendByte:%I64u KB", "+IOCPObjTotal:%I64u个",
    "+RecvMsgQueue:%I64u",   "+SendMsgQueue:%I64u",     "",                       "+FreeClient:%I64u",
    "+ProcessingSend:%I64u", "+UseIOCPObj:%I64u",       "+PushRecv:%I64u",         "+PushSend:%I64u",
    "+PopRecv:%I64u",        "+PopSend:%I64u",
};
// These two indexes must follow their captions above, since they pick the byte totals that are
// divided down to KB.
constexpr size_t kTotalRecvRow = 1;
constexpr size_t kTotalSendRow = 2;
// The pool list uses this both as the state whose process cells are left blank and as the upper
// end of the state range it accepts.
constexpr int32_t kExitState = psExit;

// Taking int64_t lets signed and unsigned 32-bit values share one helper without loss: an unset
// map ID prints as -1 and a large uint32_t stays positive.
std::string Num(int64_t v) { return std::to_string(v); }
std::string Flag(bool v) { return v ? "1" : "0"; }

std::vector<std::string> Columns(std::initializer_list<std::string_view> names) {
    return {names.begin(), names.end()};
}

// Every cell of a player row in the pool list's order; the process cells
// (from "微线程状态" on) are filled by the caller's rule.
std::vector<std::string> IdentityCells(const PlayerWatchRow& r) {
    // Sixteen cells, in the order of the first sixteen entries of kPlayerPoolColumns. The
    // "IsAlloc" cell must stay at index 7, because the online list erases it by that position.
    return {Num(r.poolIndex),
            std::to_string(r.playerID),
            r.accID,
            r.accName,
            r.name,
            r.ip,
            Num(r.lv),
            r.inUse ? "True" : "False",
            r.stateText,
            std::to_string(r.mapID),
            Num(r.indexInMapServer),
            SafeFormat("0x%x", r.sessionID),
            Num(r.loginQueuePos),
            Num(r.changeMapBuff),
            Num(r.changeMapStep),
            Num(r.answers)};
}

// Fills the last seven columns. The caller chooses lastFlag because the two lists end in different
// columns: "WaitDataSave" for the pool, "ApexNotKick" for the online list. The size is shown in KB
// with two decimals, so 1536 bytes give 1.50.
std::vector<std::string> ProcessCells(const PlayerWatchRow& r, bool lastFlag) {
    return {CMicroProcess::GetStateName(r.processState),
            std::to_string(r.waitAction),
            Flag(r.recordPack),
            Num(r.indexInRunGate),
            SafeFormat("%0.2f", static_cast<double>(r.dataBytes) / 1024.0),
            Num(r.nationality),
            Flag(lastFlag)};
}

// Must equal the number of cells ProcessCells returns; rows without process data are padded by
// this amount to keep the full column count.
constexpr size_t kProcessCells = 7;

// Nine cells in the RunGate caption order. Byte counts use whole-number division, so 2047 bytes
// show as 1 and anything under 1024 as 0.
std::vector<std::string> ConnectionCells(const ConnectionRow& r) {
    return {r.ip,
            Num(r.sendQueue),
            r.recvText,
            r.sendText,
            Num(static_cast<int64_t>(r.remainSendBytes / 1024)),
            Num(static_cast<int64_t>(r.commitSendBytes / 1024)),
            Flag(r.sendPending),
            Flag(r.waitClose),
            Num(r.recvIdleMs)};
}

WatchTable RunGateTable(const ListenerFigures& f) {
    WatchTable t{Columns({"IP", "积压", "从RunGate接收", "发送到RunGate", "RemainSendBuffLen(KB)",
                          "CommitSendBuffLen(KB)", "IsSendPending", "IsWaitClose", "GetRecvIdleTime"}),
                 {}};
    // An absent connection still takes a row of empty cells, so a row's position stays equal to
    // the slot's pool index. This table has no index column that would show a gap.
    for (const ConnectionRow& r : f.rows)
        t.rows.push_back(r.present ? ConnectionCells(r) : std::vector<std::string>(t.columns.size()));
    return t;
}

WatchTable MapServerTable(const ListenerFigures& f) {
    WatchTable t{Columns({"Index", "IP", "MapID", "积压", "从MapServer接收", "发送到MapServer", "是否注册成功",
                          "等待数据存储标志", "RemainSendBufferLen(KB)", "CommitSendBufferLen(KB)"}),
                 {}};
    // Absent slots get a fully blank row, even in the "Index" column. For a present slot without a
    // registration the two registration cells are blank rather than "0", which tells "not
    // registered" apart from a registered map whose flag is 0.
    for (const ConnectionRow& r : f.rows) {
        if (!r.present) {
            t.rows.emplace_back(t.columns.size());
            continue;
        }
        t.rows.push_back({Num(r.index), r.ip, Num(r.mapID), Num(r.sendQueue), r.recvText, r.sendText,
                          r.hasRegistration ? Num(r.initOK) : "", r.hasRegistration ? Num(r.waitForDataSave) : "",
                          Num(static_cast<int64_t>(r.remainSendBytes / 1024)),
                          Num(static_cast<int64_t>(r.commitSendBytes / 1024))});
    }
    return t;
}

// The game and interface server lists share these captions; nothing fills their rows.
WatchTable PeerTable() { return {Columns({"IP", "积压", "从GameServer接收", "发送到GameServer"}), {}}; }

WatchTable OneColumn(std::string_view caption, std::vector<std::string> values) {
    WatchTable t{{std::string(caption)}, {}};
    // The values arrive as an own copy, so each string can be moved into its one-cell row.
    for (std::string& v : values) t.rows.push_back({std::move(v)});
    return t;
}

// Builds captions and cells by the same rule: the pool list has 23 columns, the online list 22.
// The total is the length of the whole list, while rows hold the copied window starting at the
// offset, so a page can show 50 rows of a total of 3000.
PlayerListView PlayerList(const std::vector<PlayerWatchRow>& rows, PlayerWindow window, int32_t total, bool pool) {
    PlayerListView v;
    for (std::string_view c : kPlayerPoolColumns)
        if (pool || c != "IsAlloc") v.columns.emplace_back(c);
    // The last caption is replaced to match the apexNotKick flag that PlayerOnlineCells puts in
    // that cell.
    if (!pool) v.columns.back() = "ApexNotKick";
    v.total = total;
    v.offset = window.offset;
    for (const PlayerWatchRow& r : rows) v.rows.push_back(pool ? PlayerPoolCells(r) : PlayerOnlineCells(r));
    return v;
}

std::string Prepared(std::string_view name, const WatchFigures& f, EWatchService which) {
    return SafeFormat("%s : prepare = %d", name, f.prepared[static_cast<size_t>(which)] ? 1 : 0);
}

// Expects lights that were already refreshed, as the fatal and log-fail texts are read from them.
// A null player copy gives zeros, not missing labels, so the same set of labels is produced each
// time.
void AddLabels(WatchSnapshot& s, const WatchInputs& in, const LogLights& lights) {
    const WatchFigures& f = in.figures;
    const PlayerWatchCopy* p = in.players;
    const std::string pool = PoolCaption(p);
    s.labels = {
        {"centerGate", SafeFormat("CenterGate Connect=%d", f.centerGateConnected ? 1 : 0)},
        {"poolCaption", pool},
        {"onlineCaption", pool},
        {"runGateCaption",
         SafeFormat("RunGateSendQueue:  %d, RecvSpeed : %d/s", f.runGate.sendQueue, f.runGate.recvRate)},
        {"mapServerCaption", SafeFormat("MapServerSendQueue: Send %d, RecvSpeed : %d/s, Cnt: %d", f.mapServer.sendQueue,
                                        f.mapServer.recvRate, f.mapServer.connections)},
        {"packTotal", SafeFormat("PackTotal : %d, Max : %d", f.packTotal, f.packMax)},
        {"overTimeKick", SafeFormat("OverTimeKick : %d", f.overTimeKick)},
        {"logicThread", SafeFormat("LogicThreadID : %d Perform : BeginUpdate : %d EndUpdate : %d", f.logicThreadID,
                                   f.beginUpdate, f.endUpdate)},
        {"mapPlayerCount", SafeFormat("Cnt = %d", p ? static_cast<int>(p->maps.size()) : 0)},
        {"recvPile", SafeFormat("RecvPile : %d", f.recvPile)},
        {"recvState", SafeFormat("RecvState : %s", f.recvState)},
        {"sendPile", SafeFormat("SendQueuePile : %d", f.sendPile)},
        {"sendState", SafeFormat("SendQueueState : %s", f.sendState)},
        {"loginQueue", SafeFormat("LoginQueueCnt : %d, DataBaseLoadPlayer : %d", p ? p->loginQueue : 0,
                                  p ? p->loading : 0)},
        {"tabRunGate", Prepared("RunGate", f, EWatchService::RunGate)},
        {"tabMapServer", Prepared("MapServer", f, EWatchService::MapServer)},
        {"tabDataServer", Prepared("DataServer", f, EWatchService::DataServer)},
        {"tabGameServer", Prepared("GameServer", f, EWatchService::GameServer)},
        {"tabInterfaceServer", Prepared("InterfaceServer", f, EWatchService::InterfaceServer)},
        {"tabManager", Prepared("Manager", f, EWatchService::Manager)},
        {"funcRegCount", SafeFormat("Reg Count %d", static_cast<int>(f.funcs.size()))},
        // Before the first Start the label keeps the caption it was designed with.
        {"startTime", in.started ? SafeFormat("StartTime : %s, RunTime : %d Min", in.startDateTime, in.runMinutes)
                                 : std::string(kStartTimeCaption)},
        {"fatal", lights.FatalLabel()},
        {"logFail", lights.LogFailLabel()},
        {"interfaceRecv", SafeFormat("Total Recv Pack Count : %d", f.interfaceRecvCount)},
    };
}

}  // namespace

std::string PoolCaption(const PlayerWatchCopy* p) {
    return SafeFormat("PlayerPool : %d (Online : %d) Free(%d)", p ? p->poolSize : 0, p ? p->onlineCount : 0,
                      p ? p->freeCount : 0);
}

std::vector<std::string> PlayerPoolCells(const PlayerWatchRow& r) {
    std::vector<std::string> cells = IdentityCells(r);
    // A slot with no process, or one whose process has reached the exit state, gets seven empty
    // cells, so 16 + 7 still fills all 23 columns.
    if (!r.hasProcess || r.processState == kExitState) {
        cells.resize(cells.size() + kProcessCells);
        return cells;
    }
    std::vector<std::string> process = ProcessCells(r, r.waitDataSave);
    // A state outside psCreate to psExit has its name replaced by a single space, while the other
    // process cells keep their values.
    if (r.processState < psCreate || r.processState > kExitState) process[0] = " ";
    cells.insert(cells.end(), process.begin(), process.end());
    return cells;
}

// Differs from the pool row in more than its columns: a process in the exit state is still shown
// with its state name and figures. Removing one cell leaves 15, and the seven process cells bring
// the row to 22.
std::vector<std::string> PlayerOnlineCells(const PlayerWatchRow& r) {
    std::vector<std::string> cells = IdentityCells(r);
    cells.erase(cells.begin() + 7);  // no "IsAlloc"
    if (!r.hasProcess) {
        cells.resize(cells.size() + kProcessCells);
        return cells;
    }
    std::vector<std::string> process = ProcessCells(r, r.apexNotKick);
    cells.insert(cells.end(), process.begin(), process.end());
    return cells;
}

std::vector<std::string> EngineStateRows(IServiceControl& service, EEngine engine) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < kEngineStateCaptions.size(); ++i) {
        if (kEngineStateCaptions[i].empty()) {
            rows.emplace_back();
            continue;
        }
        uint64_t value = service.GetEngineStatistic(engine, static_cast<int32_t>(i));
        // For example, a received total of 2097152 bytes becomes 2048 and reads
        // "+TotalRecvByte:2048 KB".
        if (i == kTotalRecvRow || i == kTotalSendRow) value /= 1024;
        rows.push_back(SafeFormat(kEngineStateCaptions[i].data(), value));
    }
    return rows;
}

WatchSnapshot MakeWatchSnapshot(const WatchInputs& in, LogLights& lights) {
    // Must come first: the labels, the light list and the status colour below are all read from
    // this one refresh, so they agree with each other.
    lights.Refresh();
    WatchSnapshot s;
    AddLabels(s, in, lights);
    const WatchFigures& f = in.figures;
    s.runGate = RunGateTable(f.runGate);
    s.mapServer = MapServerTable(f.mapServer);
    s.gameServer = PeerTable();
    s.interfaceServer = PeerTable();
    s.funcReg = OneColumn("Func", f.funcs);
    s.runGateIocp = OneColumn("网络引擎参数", EngineStateRows(in.service, EEngine::RunGate));
    s.mapServerIocp = OneColumn("网络引擎参数", EngineStateRows(in.service, EEngine::MapServer));
    s.mapPlayer.columns = Columns({"MapID", "Cnt", "MaxCnt"});
    if (const PlayerWatchCopy* p = in.players) {
        for (const MapPlayerRow& m : p->maps) s.mapPlayer.rows.push_back({std::to_string(m.mapID), Num(m.count), Num(m.peak)});
        s.pool = PlayerList(p->poolRows, p->poolWindow, p->poolSize, true);
        s.online = PlayerList(p->onlineRows, p->onlineWindow, p->onlineCount, false);
        s.mapPlayerChart = MakeMapPlayerSlices(p->mapOnline);
    } else {
        s.pool = PlayerList({}, {}, 0, true);
        s.online = PlayerList({}, {}, 0, false);
    }
    // Filled by position in the member order of WatchGraphs. Most members share one type, so
    // swapping two there would move the series without a compile error.
    s.graphs = {f.runGate.recvRate, f.runGate.sendRate, f.mapServer.recvRate, f.mapServer.sendRate,
                in.players ? in.players->loginQueue : 0, f.linkRecvRate, f.linkSendRate, f.linkRecvPackets,
                f.linkSendPackets};
    for (const LogLight& l : lights.Lights())
        s.lights.push_back({std::string(l.name), l.text, l.background, l.nameColour});
    s.statusLight = lights.StatusColour();
    s.metrics = MakeConsoleMetrics(f, in.players, LogLineCounts());
    return s;
}

ConsoleWatch::ConsoleWatch(IServiceControl& service) : m_Service(service) { m_Lights.Build(); }

WatchSnapshot ConsoleWatch::Take(const std::string& startDateTime, uint32_t runMinutes, PlayerWindow pool,
                                 PlayerWindow online) {
    const WatchFigures figures = m_Service.GetWatchFigures();
    // The shared pointer keeps the copy alive while the snapshot reads it through a raw pointer.
    const std::shared_ptr<const PlayerWatchCopy> players = m_Service.LatestPlayerWatch();
    // Asks for the next copy instead of waiting for it. A changed page window therefore shows up
    // in a later call, and the offset in this snapshot is that of the copy being shown.
    m_Service.RequestPlayerWatch(pool, online);
    // The inputs hold a reference to the local figures, so they must not outlive this call. An
    // empty start time is what marks the service as not yet started.
    return MakeWatchSnapshot({figures, players.get(), m_Service, !startDateTime.empty(), startDateTime, runMinutes},
                             m_Lights);
}

}  // namespace MMORPG
