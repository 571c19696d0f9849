#pragma once
// The pool of player session slots, and the login queue. All slots are made
// at service start, one per pool index; a slot is taken for a new connection
// and given back when its session ends, never destroyed while the service runs.
//
// Threads: the scheduler thread, except the settings and counts the console
// reads and writes (atomic).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "players/PlayerObj.h"

namespace MMORPG {

class MMORPGService;

class PlayerManager {
public:
    explicit PlayerManager(MMORPGService* service);
    PlayerManager(const PlayerManager&) = delete;
    PlayerManager& operator=(const PlayerManager&) = delete;
    virtual ~PlayerManager();

    // Drops every slot and makes `n` new ones, with pool indexes 0 .. n-1.
    void SetPoolSize(int32_t n);
    void Clear();
    int32_t GetPoolSize() const { return m_PoolSize.load(std::memory_order_relaxed); }
    // The slot of a pool index, or null outside the pool.
    PlayerObj* GetPlayerByIndex(int32_t index) const;
    // A free slot, marked in use; null when every slot is taken. The slot given
    // back last is handed out first.
    PlayerObj* AllocPlayer();
    // Resets the player's slot and gives it back; null does nothing.
    void DeletePlayer(PlayerObj* player, const std::string& info);
    // Slots in use; any thread.
    int32_t GetInUseCount() const { return m_InUseCount.load(std::memory_order_relaxed); }
    // Slots in use × 100 / pool size, truncated; 0 for an empty pool.
    int32_t GetLoadPercent() const;

    // The login queue: players waiting for admission, in order.
    void PushPlayerInLoginQueue(PlayerObj* player);
    PlayerObj* PopPlayerInLoginQueue();
    int32_t GetLoginQueueCount() const { return static_cast<int32_t>(m_LoginQueue.size()); }
    // Tells every queued player its position.
    void RefreshLoginQueue();
    int32_t GetLoginQueueLimit() const { return m_LoginQueueLimit.load(std::memory_order_relaxed); }
    void SetLoginQueueLimit(int32_t limit) { m_LoginQueueLimit.store(limit, std::memory_order_relaxed); }
    int32_t GetLoginQueueAdmitted() const { return m_Admitted; }

    // The service's per-second step: client keep-alives and the inactivity kick.
    virtual void OnSecond(uint32_t now);

    MMORPGService* GetService() const { return m_Service; }

private:
    MMORPGService* const m_Service;
    std::vector<std::unique_ptr<PlayerObj>> m_Slots;  // by pool index
    std::deque<PlayerObj*> m_Free;  // taken and given back at the front
    std::atomic<int32_t> m_PoolSize{0};
    std::atomic<int32_t> m_InUseCount{0};
    std::deque<PlayerObj*> m_LoginQueue;
    std::atomic<int32_t> m_LoginQueueLimit{0};
    int32_t m_Admitted = 0;
};

}  // namespace MMORPG
