#pragma once
// The "Watch" tabs and the player, map and function lists as text, made on
// the console thread from the service's figures and the scheduler's copy of
// the players: labels in the order the one-second refresh writes them, lists
// as rows of cells, the graphs' points of this refresh and the log lights.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/ConsoleMetrics.h"
#include "console/IServiceControl.h"
#include "console/PieChart.h"
#include "console/WatchFigures.h"
#include "players/PlayerWatch.h"
#include "runtime/LogLights.h"

namespace MMORPG {

struct WatchLabel {
    std::string id;  // the label's name on the page
    std::string text;
};

struct WatchTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The rows of a paged player list that the copy holds, with the list's length.
struct PlayerListView {
    std::vector<std::string> columns;
    int32_t total = 0;
    int32_t offset = 0;
    std::vector<std::vector<std::string>> rows;
};

// One point per series for this refresh.
struct WatchGraphs {
    uint32_t runGateRecv = 0, runGateSend = 0;  // bytes per second
    uint32_t mapServerRecv = 0, mapServerSend = 0;
    int32_t loginQueue = 0;
    uint32_t dataServerRecv = 0, dataServerSend = 0;      // the center-gate link, bytes per second
    uint32_t gameServerRecv = 0, gameServerSend = 0;      // the same link, packets per second
};

struct LogLightView {
    std::string name;
    std::string text;
    RGB background;
    RGB nameColour;
};

struct WatchSnapshot {
    std::vector<WatchLabel> labels;
    WatchTable runGate, mapServer, gameServer, interfaceServer, mapPlayer, funcReg, runGateIocp, mapServerIocp;
    PlayerListView pool, online;
    WatchGraphs graphs;
    std::vector<LogLightView> lights;
    RGB statusLight{255, 255, 255};
    std::vector<PieSlice> mapPlayerChart;  // "地图服务器人数图表"
    ConsoleMetrics metrics;  // the same figures for /metrics
};

// What the one-second refresh reads, handed in whole.
struct WatchInputs {
    const WatchFigures& figures;
    const PlayerWatchCopy* players;  // null before the scheduler made a copy
    IServiceControl& service;        // the engines' statistics
    bool started = false;
    std::string startDateTime;
    uint32_t runMinutes = 0;
};

inline constexpr std::array<std::string_view, 23> kPlayerPoolColumns = {
    "Index", "玩家ID", "AccID", "DataAccID", "Name", "IP", "LV", "IsAlloc", "在线状态", "MapID", "MapServerIndex",
    "SessionID", "登录排队", "切换地图队列积累", "切换地图步骤", "响应队列长度", "微线程状态", "等待状态",
    "是否观测封包", "RungateIndex", "占用空间(KB)", "国籍", "WaitDataSave"};

// The "StartTime" label's text until the service has been started.
inline constexpr std::string_view kStartTimeCaption = "StartTime";

// The cells of a player row: the pool list's, or the online list's (no
// "IsAlloc", "ApexNotKick" last).
std::vector<std::string> PlayerPoolCells(const PlayerWatchRow& row);
std::vector<std::string> PlayerOnlineCells(const PlayerWatchRow& row);
// The 14 rows of an engine's state list.
std::vector<std::string> EngineStateRows(IServiceControl& service, EEngine engine);
std::string PoolCaption(const PlayerWatchCopy* players);

// Console thread; `lights` is refreshed here, as the one-second timer does.
WatchSnapshot MakeWatchSnapshot(const WatchInputs& in, LogLights& lights);

// The console thread's side of the watch views: it owns the log lights and
// asks the scheduler thread for the next copy of the players each time it
// shows the last one, so the players are copied only while a page looks.
class ConsoleWatch {
public:
    explicit ConsoleWatch(IServiceControl& service);
    ConsoleWatch(const ConsoleWatch&) = delete;
    ConsoleWatch& operator=(const ConsoleWatch&) = delete;

    // `startDateTime` is empty before the first successful Start.
    WatchSnapshot Take(const std::string& startDateTime, uint32_t runMinutes, PlayerWindow pool, PlayerWindow online);

private:
    IServiceControl& m_Service;
    LogLights m_Lights;
};

}  // namespace MMORPG
