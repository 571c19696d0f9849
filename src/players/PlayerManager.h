#pragma once
// The pool of player session slots and the indexes through which the services
// find a player: by pool index, SessionID, player ID, name, account ID and
// account name. It also keeps the players per map, the login queue, and the
// per-second keep-alives and inactivity kick. All slots are made at service
// start, one per pool index; a slot is taken for a new connection and given
// back when its session ends, never destroyed while the service runs.
//
// Threads: the scheduler thread, except the settings and counts the console
// reads and writes (atomic).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "packet/AIndexList.h"
#include "players/PlayerObj.h"

namespace MMORPG {

class MMORPGService;

// Players on one map.
struct tagPlayerCntByMapID {
    uint32_t MapID = 0;
    int32_t Count = 0;
    int32_t PeakCount = 0;  // highest count since the last ResetPeaks
};

class PlayerManager {
public:
    static constexpr uint32_t kInactivityMs = 300000;
    static constexpr uint8_t kInactivityKickReason = 22;
    static constexpr uint8_t kDisconnectKickReason = 103;

    explicit PlayerManager(MMORPGService* service);
    PlayerManager(const PlayerManager&) = delete;
    PlayerManager& operator=(const PlayerManager&) = delete;
    virtual ~PlayerManager();

    // ---- pool ----
    // Drops every slot and makes `n` new ones, with pool indexes 0 .. n-1.
    void SetPoolSize(int32_t n);
    void Clear();
    int32_t GetPoolSize() const { return m_PoolSize.load(std::memory_order_relaxed); }
    // The slot of a pool index, or null outside the pool.
    PlayerObj* GetPlayerByIndex(int32_t index) const;
    // A free slot, marked in use; null when every slot is taken. The slot given
    // back last is handed out first.
    PlayerObj* AllocPlayer();
    // Takes the player out of every index and the login queue, resets its slot
    // and gives it back; null does nothing.
    void DeletePlayer(PlayerObj* player, const std::string& info);
    // Slots in use; any thread.
    int32_t GetInUseCount() const { return m_InUseCount.load(std::memory_order_relaxed); }
    // Slots waiting in the free queue.
    int32_t GetFreeCount() const { return static_cast<int32_t>(m_Free.size()); }
    // Slots in use × 100 / pool size, truncated; 0 for an empty pool.
    int32_t GetLoadPercent() const;

    // ---- indexes ----
    void MakePlayerSessionIDIndex(PlayerObj* player);
    void AddPlayerIDIndex(PlayerObj* player);
    void AddNameIndex(PlayerObj* player);
    void AddAccIDIndex(PlayerObj* player);  // raises the peak online first
    void AddAccNameIndex(PlayerObj* player);
    void RenamePlayer(const std::string& oldName, const std::string& newName);
    PlayerObj* GetPlayerBySessionID(uint32_t sessionID) const { return m_PlayersBySessionID.Find(sessionID); }
    PlayerObj* GetPlayerByPlayerID(uint32_t playerID) const { return m_PlayersByPlayerID.Find(playerID); }
    PlayerObj* GetPlayerByName(const std::string& name) const { return m_PlayersByName.Find(name); }
    PlayerObj* GetPlayerByAccID(const std::string& accID) const;  // any case
    PlayerObj* GetPlayerByAccName(const std::string& accName) const;  // any case
    // The players the login server has named (by account ID).
    int32_t GetPlayerCount() const { return m_PlayersByAccID.GetCount(); }
    PlayerObj* GetPlayer(int32_t i) const { return m_PlayersByAccID.GetByIndex(i); }
    int32_t GetPeakOnline() const { return m_PeakOnline; }

    // ---- broadcasts (client messages to every player not blocking them) ----
    void SendToAllPlayers(const void* data, int length);
    void SendToMapPlayers(uint32_t mapID, const void* data, int length);

    // ---- per map ----
    void IncMapCount(uint32_t mapID);
    void DecMapCount(uint32_t mapID);
    tagPlayerCntByMapID* GetMapCount(uint32_t mapID) const { return m_PlayerCntByMapID.Find(mapID); }
    tagPlayerCntByMapID* GetMapCountAt(int32_t i) const { return m_PlayerCntByMapID.GetByIndex(i); }
    int32_t GetMapCountNumber() const { return m_PlayerCntByMapID.GetCount(); }
    // Peak online to 0, every map's peak to its current count.
    void ResetPeaks();

    // ---- login queue: players waiting for admission, in order ----
    void PushPlayerInLoginQueue(PlayerObj* player);
    PlayerObj* PopPlayerInLoginQueue();
    int32_t GetLoginQueueCount() const { return static_cast<int32_t>(m_LoginQueue.size()); }
    // Tells every queued player its position.
    void RefreshLoginQueue();
    int32_t GetLoginQueueLimit() const { return m_LoginQueueLimit.load(std::memory_order_relaxed); }
    void SetLoginQueueLimit(int32_t limit) { m_LoginQueueLimit.store(limit, std::memory_order_relaxed); }
    int32_t GetLoginQueueAdmitted() const { return m_Admitted; }

    // ---- disconnecting and periodic work ----
    // Makes every RunGate drop its clients and ends every flow's wait with `errorInfo`.
    void DisconnectAll(int32_t errorInfo);
    // The service's per-second step: client keep-alives and the inactivity kick.
    virtual void OnSecond(uint32_t now);

    MMORPGService* GetService() const { return m_Service; }

private:
    static std::string Lower(const std::string& text);
    void RemoveFromIndexes(PlayerObj* player);
    void RemoveFromLoginQueue(PlayerObj* player);
    void SendKeepAlives(uint32_t now);
    void CheckInactivity(uint32_t now);

    MMORPGService* const m_Service;
    std::vector<std::unique_ptr<PlayerObj>> m_Slots;  // by pool index
    std::deque<PlayerObj*> m_Free;                    // taken and given back at the front
    std::atomic<int32_t> m_PoolSize{0};
    std::atomic<int32_t> m_InUseCount{0};
    AIndexList<PlayerObj> m_PlayersByPlayerID;
    AIndexListPro<std::string, PlayerObj> m_PlayersByName;
    AIndexListPro<std::string, PlayerObj> m_PlayersByAccID;
    AIndexListPro<std::string, PlayerObj> m_PlayersByAccName;
    AIndexList<tagPlayerCntByMapID> m_PlayerCntByMapID{true};
    AIndexList<PlayerObj> m_PlayersBySessionID;
    int32_t m_PeakOnline = 0;
    uint32_t m_LastInactivityCheck = 0;
    bool m_InactivityCheckStarted = false;  // the first check only notes its time
    std::deque<PlayerObj*> m_LoginQueue;
    std::atomic<int32_t> m_LoginQueueLimit{0};
    int32_t m_Admitted = 0;
};

}  // namespace MMORPG
