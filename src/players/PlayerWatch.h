#pragma once
// What the console shows of the players, copied on the scheduler thread that
// owns them: the figures of the pool and, for the rows a page has in view,
// each player's fields. The copy is plain data, so any thread may read it once
// it is handed over.
#include <cstdint>
#include <string>
#include <vector>

namespace MMORPG {

class PlayerManager;

// Rows [offset, offset + count) of a list.
struct PlayerWindow {
    int32_t offset = 0;
    int32_t count = 0;
    bool operator==(const PlayerWindow&) const = default;
};

struct PlayerWatchRow {
    int32_t poolIndex = -1;
    uint32_t playerID = 0;
    std::string accID;
    std::string accName;
    std::string name;
    std::string ip;
    uint32_t lv = 0;
    bool inUse = false;
    std::string stateText;
    uint32_t mapID = 0;
    int32_t indexInMapServer = -1;
    uint32_t sessionID = 0;
    int32_t loginQueuePos = 0;
    int32_t changeMapBuff = 0;
    int32_t changeMapStep = 0;
    int32_t answers = 0;
    bool hasProcess = false;
    int32_t processState = 0;
    uint32_t waitAction = 0;
    bool recordPack = false;
    int32_t indexInRunGate = -1;
    size_t dataBytes = 0;
    int32_t nationality = 0;
    bool waitDataSave = false;
    bool apexNotKick = false;
};

struct MapPlayerRow {
    uint32_t mapID = 0;
    int32_t count = 0;
    int32_t peak = 0;
};

// Online players on one map (the map population chart).
struct tagMapPlayerInfo {
    uint32_t MapID = 0;
    int32_t Count = 0;
};

struct PlayerWatchCopy {
    int32_t poolSize = 0;
    int32_t onlineCount = 0;  // players the login server has named
    int32_t freeCount = 0;
    int32_t loginQueue = 0;
    // Slots in use whose login is neither done nor queued: their data is on its way.
    int32_t loading = 0;
    PlayerWindow poolWindow;  // the rows below, clipped to the pool
    std::vector<PlayerWatchRow> poolRows;
    PlayerWindow onlineWindow;
    std::vector<PlayerWatchRow> onlineRows;
    std::vector<MapPlayerRow> maps;
    std::vector<tagMapPlayerInfo> mapOnline;  // by map id
};

// Scheduler thread. Windows are clipped to their lists.
PlayerWatchCopy CopyPlayerWatch(const PlayerManager& players, PlayerWindow pool, PlayerWindow online);

}  // namespace MMORPG
