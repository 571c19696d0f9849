/*
 * Builds a point-in-time copy of a PlayerManager: totals first, then the slots still loading, the
 * pool rows, the online rows and two per-map lists. Both requested windows pass through Clip
 * before their loops run, so the loops stay inside the totals read at the start, and each player
 * in view becomes a row through CopyRow. The loading figure and the count by map don't depend on
 * the windows: they walk the whole pool and the whole online list.
 */
#include "players/PlayerWatch.h"

#include <algorithm>

#include "packet/AIndexList.h"
#include "players/PlayerManager.h"

namespace MMORPG {
namespace {

PlayerWindow Clip(PlayerWindow w, int32_t size) {
    // The offset is clamped first because the room left for rows, size - offset, depends on it.
    // With size 100, {90, 20} becomes {90, 10}, {150, 20} becomes {100, 0}, and a negative offset
    // becomes 0.
    const int32_t offset = std::clamp(w.offset, 0, size);
    return {offset, std::clamp(w.count, 0, size - offset)};
}

PlayerWatchRow CopyRow(const PlayerObj& p) {
    PlayerWatchRow r;
    r.poolIndex = p.GetPoolIndex();
    r.playerID = p.GetPlayerID();
    r.accID = p.GetAccID();
    r.accName = p.GetAccount().AccName;
    r.name = p.GetName();
    r.ip = p.GetIP();
    r.lv = p.GetPlayerLV();
    r.inUse = p.IsInUse();
    r.stateText = p.GetStateText();
    r.mapID = p.GetMapID();
    r.indexInMapServer = p.GetIndexInMapServer();
    r.sessionID = p.GetSessionID();
    r.loginQueuePos = p.GetLoginQueuePos();
    r.changeMapBuff = p.GetChangeMapBuffQueueCount();
    r.changeMapStep = p.GetChaningMapStep();
    r.answers = p.GetAnswerCount();
    // Without a process, hasProcess stays false and the zeros left in processState and waitAction
    // carry no information.
    if (const CMicroProcess* process = p.GetMicroProcess()) {
        r.hasProcess = true;
        r.processState = process->GetState();
        r.waitAction = static_cast<uint32_t>(process->GetWaitAction());
    }
    r.recordPack = p.GetRecordPack();
    r.indexInRunGate = p.GetIndexInRunGate();
    r.dataBytes = p.GetPlayerData().size();
    r.nationality = p.GetChangeMapValue(cmvI);
    r.waitDataSave = p.GetWaitDataSave();
    r.apexNotKick = p.GetApexNotKick();
    return r;
}

// Every online player counted on the map it is on, whatever the map registry says.
std::vector<tagMapPlayerInfo> CountOnlineByMap(const PlayerManager& players, int32_t onlineCount) {
    AIndexList<tagMapPlayerInfo> byMap(true);
    for (int32_t i = 0; i < onlineCount; ++i) {
        const PlayerObj* p = players.GetPlayer(i);
        if (!p) continue;
        tagMapPlayerInfo* info = byMap.Find(p->GetMapID());
        // The first player found on a map creates its entry with a count of 0; the increment below
        // then counts that player like the later ones.
        if (!info) {
            info = new tagMapPlayerInfo{p->GetMapID(), 0};
            byMap.AddEx(info->MapID, info);
        }
        ++info->Count;
    }
    std::vector<tagMapPlayerInfo> maps;
    for (int i = 0; i < byMap.GetCount(); ++i) maps.push_back(*byMap.GetByIndex(i));
    return maps;
}

}  // namespace

PlayerWatchCopy CopyPlayerWatch(const PlayerManager& players, PlayerWindow pool, PlayerWindow online) {
    PlayerWatchCopy c;
    c.poolSize = players.GetPoolSize();
    c.onlineCount = players.GetPlayerCount();
    c.freeCount = players.GetFreeCount();
    c.loginQueue = players.GetLoginQueueCount();
    for (int32_t i = 0; i < c.poolSize; ++i) {
        const PlayerObj* p = players.GetPlayerByIndex(i);
        if (p && p->IsInUse() && !p->GetLoginOK() && p->GetLoginQueuePos() == 0) ++c.loading;
    }
    c.poolWindow = Clip(pool, c.poolSize);
    for (int32_t i = c.poolWindow.offset; i < c.poolWindow.offset + c.poolWindow.count; ++i) {
        const PlayerObj* p = players.GetPlayerByIndex(i);
        // An empty slot still gets a default row, with poolIndex -1, so row k stays the row of
        // slot offset + k.
        c.poolRows.push_back(p ? CopyRow(*p) : PlayerWatchRow{});
    }
    c.onlineWindow = Clip(online, c.onlineCount);
    for (int32_t i = c.onlineWindow.offset; i < c.onlineWindow.offset + c.onlineWindow.count; ++i) {
        const PlayerObj* p = players.GetPlayer(i);
        c.onlineRows.push_back(p ? CopyRow(*p) : PlayerWatchRow{});
    }
    c.mapOnline = CountOnlineByMap(players, c.onlineCount);
    for (int32_t i = 0; i < players.GetMapCountNumber(); ++i)
        if (const tagPlayerCntByMapID* m = players.GetMapCountAt(i)) c.maps.push_back({m->MapID, m->Count, m->PeakCount});
    return c;
}

}  // namespace MMORPG
