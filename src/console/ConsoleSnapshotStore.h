#pragma once
// Hands the console thread's snapshots to the HTTP thread. The console thread
// builds a new one only while a page asks for it, at most once a second, or
// at once after an action changed what the page shows.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "console/ConsoleSnapshot.h"

namespace MMORPG {

class ConsoleSnapshotStore {
public:
    static constexpr uint32_t kRefreshMs = 1000;

    ConsoleSnapshotStore() = default;
    ConsoleSnapshotStore(const ConsoleSnapshotStore&) = delete;
    ConsoleSnapshotStore& operator=(const ConsoleSnapshotStore&) = delete;

    // Any thread: the last published snapshot (null before the first), and a
    // note that a page wants a fresh one.
    std::shared_ptr<const ConsoleSnapshot> Latest();
    // Any thread: the published snapshot if it was taken less than kRefreshMs
    // before `now`; else asks for one and waits up to `wait` for it (a scraper
    // that comes every fifteen seconds must not read figures that old).
    std::shared_ptr<const ConsoleSnapshot> Fresh(uint32_t now, std::chrono::milliseconds wait);
    // Console thread: whether to build one now.
    bool NeedsRefresh(uint32_t now) const;
    void Publish(ConsoleSnapshot snapshot);
    // The next NeedsRefresh is true whatever the interval (after an action).
    void Invalidate();

    // The rows of a player list a page last asked for (HTTP thread), which the
    // next snapshot copies (console thread).
    static constexpr int32_t kMaxPageRows = 500;
    void AskPlayerRows(bool online, PlayerWindow window);
    PlayerWindow PlayerRows(bool online) const;

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Published;
    std::shared_ptr<const ConsoleSnapshot> m_Snapshot;
    bool m_Asked = false;
    bool m_Stale = false;
    PlayerWindow m_PoolRows{0, 50};
    PlayerWindow m_OnlineRows{0, 50};
};

}  // namespace MMORPG
