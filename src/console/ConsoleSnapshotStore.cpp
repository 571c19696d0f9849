/*
 * Hands immutable snapshots from the thread that builds them to the threads that read them, all
 * under one mutex. Readers raise a wanted flag; NeedsRefresh weighs that flag, the snapshot's age
 * and the stale mark, and Publish swaps in the new snapshot, clears both marks and wakes the
 * waiters in Fresh.
 */
#include "console/ConsoleSnapshotStore.h"

#include "runtime/Clock.h"

namespace MMORPG {

std::shared_ptr<const ConsoleSnapshot> ConsoleSnapshotStore::Latest() {
    std::lock_guard lock(m_Mutex);
    m_Asked = true;
    return m_Snapshot;
}

std::shared_ptr<const ConsoleSnapshot> ConsoleSnapshotStore::Fresh(uint32_t now, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_Mutex);
    m_Asked = true;
    // One taken after `now` (a negative age) is fresh too.
    if (m_Snapshot && static_cast<int32_t>(now - m_Snapshot->takenAt) < static_cast<int32_t>(kRefreshMs))
        return m_Snapshot;
    // Holding the old pointer keeps its address from being reused, so a new snapshot cannot
    // compare equal to it. On a timeout the old one, possibly null, is returned.
    const std::shared_ptr<const ConsoleSnapshot> old = m_Snapshot;
    m_Published.wait_for(lock, wait, [&] { return m_Snapshot != old; });
    return m_Snapshot;
}

bool ConsoleSnapshotStore::NeedsRefresh(uint32_t now) const {
    std::lock_guard lock(m_Mutex);
    if (!m_Snapshot || m_Stale) return true;
    return m_Asked && TickDiff(now, m_Snapshot->takenAt) >= kRefreshMs;
}

void ConsoleSnapshotStore::Publish(ConsoleSnapshot snapshot) {
    auto published = std::make_shared<const ConsoleSnapshot>(std::move(snapshot));
    std::lock_guard lock(m_Mutex);
    m_Snapshot = std::move(published);
    m_Asked = false;
    m_Stale = false;
    m_Published.notify_all();
}

void ConsoleSnapshotStore::Invalidate() {
    std::lock_guard lock(m_Mutex);
    m_Stale = true;
}

void ConsoleSnapshotStore::AskPlayerRows(bool online, PlayerWindow window) {
    std::lock_guard lock(m_Mutex);
    (online ? m_OnlineRows : m_PoolRows) = window;
}

PlayerWindow ConsoleSnapshotStore::PlayerRows(bool online) const {
    std::lock_guard lock(m_Mutex);
    return online ? m_OnlineRows : m_PoolRows;
}

}  // namespace MMORPG
