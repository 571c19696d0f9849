#include "players/PlayerManager.h"

#include "runtime/Log.h"

namespace MMORPG {

PlayerManager::PlayerManager(MMORPGService* service) : m_Service(service) {}

PlayerManager::~PlayerManager() = default;

void PlayerManager::SetPoolSize(int32_t n) {
    Clear();
    for (int32_t i = 0; i < n; ++i) {
        auto player = std::make_unique<PlayerObj>(m_Service);
        player->SetPoolIndex(i);
        m_Free.push_back(player.get());
        m_Slots.push_back(std::move(player));
    }
    m_PoolSize.store(static_cast<int32_t>(m_Slots.size()), std::memory_order_relaxed);
}

void PlayerManager::Clear() {
    m_Admitted = 0;
    m_LoginQueue.clear();
    m_Free.clear();
    m_PoolSize.store(0, std::memory_order_relaxed);
    m_InUseCount.store(0, std::memory_order_relaxed);
    m_Slots.clear();
}

PlayerObj* PlayerManager::GetPlayerByIndex(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_Slots.size())) return nullptr;
    return m_Slots[static_cast<size_t>(index)].get();
}

PlayerObj* PlayerManager::AllocPlayer() {
    if (m_Free.empty()) return nullptr;
    PlayerObj* player = m_Free.front();
    m_Free.pop_front();
    player->SetInUse(true);
    m_InUseCount.fetch_add(1, std::memory_order_relaxed);
    return player;
}

void PlayerManager::DeletePlayer(PlayerObj* player, const std::string& info) {
    if (!player) return;
    GetLog()->Info("PlayerManager::DeletePlayer,SessionID = %d, Playerid = %d,AccID = %s, info = %s", player->GetSessionID(),
                   player->GetPlayerID(), player->GetAccID(), info);
    // A slot given back twice would sit twice in the free queue and later
    // serve two connections at once: only a slot in use goes back.
    const bool inUse = player->IsInUse();
    player->Reset();
    if (!inUse || GetPlayerByIndex(player->GetPoolIndex()) != player) return;
    m_Free.push_front(player);
    m_InUseCount.fetch_sub(1, std::memory_order_relaxed);
}

int32_t PlayerManager::GetLoadPercent() const {
    const int64_t size = GetPoolSize();
    if (size <= 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(GetInUseCount()) * 100 / size);
}

void PlayerManager::PushPlayerInLoginQueue(PlayerObj* player) {
    if (player) m_LoginQueue.push_back(player);
}

PlayerObj* PlayerManager::PopPlayerInLoginQueue() {
    if (m_LoginQueue.empty()) return nullptr;
    PlayerObj* player = m_LoginQueue.front();
    m_LoginQueue.pop_front();
    GetLog()->Info("PlayerManager::PopPlayerInLoginQueue SessionID = %d, PlayerID = %d, index = %d, accid = %s",
                   player->GetSessionID(), player->GetPlayerID(), player->GetPoolIndex(), player->GetAccID());
    return player;
}

void PlayerManager::RefreshLoginQueue() {
    int32_t position = 0;
    for (PlayerObj* player : m_LoginQueue) player->SetLoginQueuePos(position++);
}

void PlayerManager::OnSecond(uint32_t) {}

}  // namespace MMORPG
