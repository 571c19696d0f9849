/*
 * Owns a pool of player slots and lends them to connections. AllocPlayer takes a slot from the
 * free queue, the index methods make its player findable by session, ID, name and account, and
 * DeletePlayer undoes this and returns the slot. Only m_Slots owns players; the indexes and both
 * queues hold plain pointers into it, so they must be emptied before the slots go. The same
 * indexes drive the broadcasts, the keep-alives and the inactivity kicks, while the per-map counts
 * follow logins and deletions.
 */
#include "players/PlayerManager.h"

#include <algorithm>
#include <cctype>

#include "players/MMORPGService.h"
#include "core/PlayerActions.h"
#include "packet/PacketTypes.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {

PlayerManager::PlayerManager(MMORPGService* service) : m_Service(service) {}

PlayerManager::~PlayerManager() = default;

// ---- pool -------------------------------------------------------------------------

void PlayerManager::SetPoolSize(int32_t n) {
    // A second call replaces the pool, so player pointers obtained earlier become invalid. Zero or
    // a negative n leaves it empty.
    Clear();
    for (int32_t i = 0; i < n; ++i) {
        auto player = std::make_unique<PlayerObj>(m_Service);
        // The pool index equals the position in m_Slots; GetPlayerByIndex and the ownership test
        // in DeletePlayer rely on that.
        player->SetPoolIndex(i);
        m_Free.push_back(player.get());
        m_Slots.push_back(std::move(player));
    }
    // Stored once after the loop, so a concurrent reader never sees a half-built pool's size.
    m_PoolSize.store(static_cast<int32_t>(m_Slots.size()), std::memory_order_relaxed);
}

// Every index goes with the slots, none may point at a destroyed player; and
// the players counted on the maps are gone with them.
void PlayerManager::Clear() {
    m_Admitted = 0;
    m_LoginQueue.clear();
    m_PlayersByPlayerID.Clear();
    m_PlayersByName.Clear();
    m_PlayersByAccID.Clear();
    m_PlayersByAccName.Clear();
    m_PlayersBySessionID.Clear();
    m_PlayerCntByMapID.Clear();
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
    // Null means the pool is exhausted; it does not grow here.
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
    RemoveFromIndexes(player);
    RemoveFromLoginQueue(player);
    // Only a completed login counted the player on its map.
    if (player->GetLoginOK()) DecMapCount(player->GetMapID());
    // A slot given back twice would sit twice in the free queue and later
    // serve two connections at once: only a slot in use goes back.
    const bool inUse = player->IsInUse();
    // Comes after the removals, the map count and the in-use test, since they all work from the
    // player's own fields.
    player->Reset();
    // The second test turns away a player that is not the one this pool holds at its index. A
    // repeated delete also ends here, with the free queue and the count unchanged.
    if (!inUse || GetPlayerByIndex(player->GetPoolIndex()) != player) return;
    // AllocPlayer takes from the front too, so the slot freed last is reused first: with slots 0
    // to 2, after taking 0 and 1 and deleting 0, the queue is 0, 2 and the next player gets 0
    // again.
    m_Free.push_front(player);
    m_InUseCount.fetch_sub(1, std::memory_order_relaxed);
}

// An index entry under the player's key that belongs to another player (a
// duplicate that was refused) stays.
void PlayerManager::RemoveFromIndexes(PlayerObj* player) {
    // Generic because the key types differ. Each key must be formed just as it was when added, so
    // the account ID and account name are lower-cased and the name is not.
    auto remove = [player](auto& index, const auto& key) {
        if (index.Find(key) == player) index.DeleteByKey(key);
    };
    remove(m_PlayersByName, player->GetName());
    remove(m_PlayersByPlayerID, player->GetPlayerID());
    remove(m_PlayersByAccID, Lower(player->GetAccID()));
    remove(m_PlayersBySessionID, player->GetSessionID());
    remove(m_PlayersByAccName, Lower(player->GetAccount().GetAccName()));
}

void PlayerManager::RemoveFromLoginQueue(PlayerObj* player) {
    // The others keep their order; their stored positions change only at the next
    // RefreshLoginQueue.
    m_LoginQueue.erase(std::remove(m_LoginQueue.begin(), m_LoginQueue.end(), player), m_LoginQueue.end());
}

int32_t PlayerManager::GetLoadPercent() const {
    const int64_t size = GetPoolSize();
    if (size <= 0) return 0;
    // Widened before multiplying, as 32 bits would overflow above about 21 million players. The
    // division rounds down: 150 of 400 gives 37.
    return static_cast<int32_t>(static_cast<int64_t>(GetInUseCount()) * 100 / size);
}

// ---- indexes ----------------------------------------------------------------------

std::string PlayerManager::Lower(const std::string& text) {
    std::string out = text;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes from 128 up would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

void PlayerManager::MakePlayerSessionIDIndex(PlayerObj* player) {
    if (!player) return;
    if (!m_PlayersBySessionID.AddEx(player->GetSessionID(), player))
        GetLog()->Warn("PlayerManager::MakePlayerSessionIDIndex SessionID = %d,Player = %d PlayersBySessionID.AddEx Fail",
                       player->GetSessionID(), player->GetPlayerID());
}

void PlayerManager::AddPlayerIDIndex(PlayerObj* player) {
    if (player) m_PlayersByPlayerID.AddEx(player->GetPlayerID(), player);
}

void PlayerManager::AddNameIndex(PlayerObj* player) {
    if (player) m_PlayersByName.AddEx(player->GetName(), player);
}

void PlayerManager::AddAccIDIndex(PlayerObj* player) {
    if (!player) return;
    // Taken before the add, so the +1 stands for the player coming in: with 9 accounts indexed,
    // the peak becomes at least 10.
    m_PeakOnline = std::max(m_PeakOnline, m_PlayersByAccID.GetCount() + 1);
    m_PlayersByAccID.AddEx(Lower(player->GetAccID()), player);
}

void PlayerManager::AddAccNameIndex(PlayerObj* player) {
    if (player) m_PlayersByAccName.AddEx(Lower(player->GetAccount().GetAccName()), player);
}

// Moves only the index entry. RemoveFromIndexes later searches by the player's own GetName, so
// that has to match newName for the entry to be removed.
void PlayerManager::RenamePlayer(const std::string& oldName, const std::string& newName) {
    PlayerObj* player = m_PlayersByName.Find(oldName);
    if (!player) return;
    m_PlayersByName.DeleteByKey(oldName);
    m_PlayersByName.AddEx(newName, player);
}

PlayerObj* PlayerManager::GetPlayerByAccID(const std::string& accID) const { return m_PlayersByAccID.Find(Lower(accID)); }

PlayerObj* PlayerManager::GetPlayerByAccName(const std::string& accName) const {
    return m_PlayersByAccName.Find(Lower(accName));
}

// ---- broadcasts -------------------------------------------------------------------

void PlayerManager::SendToAllPlayers(const void* data, int length) {
    // Reaches only players that AddPlayerIDIndex has entered. The walk goes by position, so
    // sending must not change this index.
    for (int32_t i = 0; i < m_PlayersByPlayerID.GetCount(); ++i) {
        PlayerObj* player = m_PlayersByPlayerID.GetByIndex(i);
        if (player->TakesBroadcasts()) player->SendRunGatePack(data, length, atNormal, 0);
    }
}

void PlayerManager::SendToMapPlayers(uint32_t mapID, const void* data, int length) {
    for (int32_t i = 0; i < m_PlayersByPlayerID.GetCount(); ++i) {
        PlayerObj* player = m_PlayersByPlayerID.GetByIndex(i);
        if (player->GetMapID() == mapID && player->TakesBroadcasts())
            player->SendRunGatePack(data, length, atNormal, 0);
    }
}

// ---- per map ----------------------------------------------------------------------

void PlayerManager::IncMapCount(uint32_t mapID) {
    // A map's record is created on its first login and stays when the count returns to zero, which
    // preserves its peak.
    tagPlayerCntByMapID* record = m_PlayerCntByMapID.Find(mapID);
    if (!record) {
        record = new tagPlayerCntByMapID;
        record->MapID = mapID;
        m_PlayerCntByMapID.AddEx(mapID, record);
    }
    ++record->Count;
    record->PeakCount = std::max(record->PeakCount, record->Count);
}

void PlayerManager::DecMapCount(uint32_t mapID) {
    tagPlayerCntByMapID* record = m_PlayerCntByMapID.Find(mapID);
    // An unknown map is ignored, and the count never drops below zero.
    if (record && record->Count > 0) --record->Count;
}

void PlayerManager::ResetPeaks() {
    m_PeakOnline = 0;
    for (int32_t i = 0; i < m_PlayerCntByMapID.GetCount(); ++i) {
        tagPlayerCntByMapID* record = m_PlayerCntByMapID.GetByIndex(i);
        // The peak restarts at the present count, not at zero, because those players are still
        // there: a count of 12 with a peak of 40 gives a peak of 12.
        record->PeakCount = record->Count;
    }
}

// ---- login queue ------------------------------------------------------------------

void PlayerManager::PushPlayerInLoginQueue(PlayerObj* player) {
    // A player already waiting keeps its place instead of being queued twice.
    if (player && std::find(m_LoginQueue.begin(), m_LoginQueue.end(), player) == m_LoginQueue.end())
        m_LoginQueue.push_back(player);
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
    // Positions count from zero, so the player PopPlayerInLoginQueue would take next is told 0.
    int32_t position = 0;
    for (PlayerObj* player : m_LoginQueue) {
        player->SetLoginQueuePos(position++);
        player->SendLoginQueuePos();
    }
}

// ---- disconnecting and periodic work ------------------------------------------------

void PlayerManager::DisconnectAll(int32_t errorInfo) {
    int32_t count = 0;
    // Walks the slots rather than an index, so players still in the middle of a login are reached
    // too. No slot is given back here: the queued error notice ends the player's wait, and its own
    // flow then deletes it.
    for (const auto& player : m_Slots) {
        if (player->IsFree()) continue;
        ++count;
        player->CountKick(kDisconnectKickReason);
        player->SendToRunGateKickOutPlayer(kDisconnectKickReason);
        if (m_Service) m_Service->ServiceDoResponseActionInQueue(player.get(), paErrorNotice, errorInfo);
    }
    GetLog()->Info("DisconnectAll %d Player Logout", count);
}

void PlayerManager::OnSecond(uint32_t now) {
    SendKeepAlives(now);
    CheckInactivity(now);
}

void PlayerManager::SendKeepAlives(uint32_t now) {
    for (int32_t i = 0; i < m_PlayersByAccID.GetCount(); ++i) {
        PlayerObj* player = m_PlayersByAccID.GetByIndex(i);
        // A client that left has nobody to answer, and its index may be the next client's.
        if (player->IsFree() || player->HasClientLeft() || TickDiff(now, player->GetLastKeepAlive()) <= PlayerObj::kKeepAliveMs)
            continue;
        player->SendKeepAlive();
        // Stamped at sending, not at the client's answer, so the interval runs from one send to
        // the next.
        player->SetLastKeepAlive(now);
    }
}

void PlayerManager::CheckInactivity(uint32_t now) {
    // The first call only starts the period; there is no earlier check to measure from.
    if (!m_InactivityCheckStarted) {
        m_InactivityCheckStarted = true;
        m_LastInactivityCheck = now;
        return;
    }
    // One pass per period, so the idle time before a kick varies: a player last active just after
    // one pass is not idle long enough at the next and goes at the one after, nearly two periods
    // later.
    if (TickDiff(now, m_LastInactivityCheck) < kInactivityMs) return;
    m_LastInactivityCheck = now;
    // Kick asks the login server and changes no index, so the walk stays valid.
    for (int32_t i = 0; i < m_PlayersByAccID.GetCount(); ++i) {
        PlayerObj* player = m_PlayersByAccID.GetByIndex(i);
        if (player->IsFree()) continue;
        // Both must hold: a recent activity or a single online return spares the player.
        if (TickDiff(now, player->GetLastActive()) >= kInactivityMs && player->GetOnlineReturnCount() == 0) {
            if (m_Service) m_Service->AddOverTimeKick();
            player->Kick(kInactivityKickReason);
        }
        // Done for kicked and spared players alike, and only after the test above has read their
        // state.
        player->ResetOnlineCheck();
    }
}

}  // namespace MMORPG
