#pragma once
// The process-wide store of packet objects. It is filled with 5000 packets on
// first use and grows by 500 when it runs dry; the message path never creates
// or destroys a packet once it is warm.
//
// A surge (a flood, a stalled peer's backlog) can make it create hundreds of
// thousands; once more than kMaxResting + kTrimMargin rest, it deletes the
// newest down to kMaxResting and hands the memory back to the system, so the
// process returns to its size after the surge. At most once every
// kTrimEveryMs: while a surge swings to and fro, trimming at every dip would
// only delete packets the next wave makes again.
//
// AllocPacket and FreePacket go through a small cache of resting packets per
// thread, refilled and drained 32 at a time under the pool's lock. Packets are
// made on one thread and given back on another (a listener fills them, the
// scheduler consumes them); without the caches every packet would pull the
// pool's lock and free list across cores twice, which costs more here than
// everything else done to the packet.
#include <memory>

#include "packet/AAutoQueue.h"
#include "packet/MMORPGPacket.h"

namespace MMORPG {

class MMORPGPacketPool : public AAutoQueue<MMORPGPacket> {
public:
    static constexpr int kInitSize = 5000;
    static constexpr int kGrowStep = 500;
    static constexpr int kCacheSize = 64;  // resting packets one thread may keep
    static constexpr int kCacheBatch = 32;  // moved to or from the pool at once
    // After a surge the pool goes back to its first size; a pool that grew by
    // one step is steady traffic, not a surge, and keeps what it grew.
    static constexpr int kMaxResting = kInitSize;   // resting packets kept after a surge
    static constexpr int kTrimMargin = kGrowStep;   // rest beyond kMaxResting before trimming
    static constexpr uint32_t kTrimEveryMs = 1000;

    // Tests build their own; the server uses Instance().
    MMORPGPacketPool();
    // The process's pool, created on first use and never destroyed, so a late
    // free from another thread cannot reach a destroyed pool.
    static MMORPGPacketPool& Instance();
    // A packet with the in-use flag set; header as the last user left it.
    MMORPGPacket* Alloc();
    // Takes a packet back, reset. Working copies and packets that are not in
    // use are refused with a log line; null is ignored.
    void Free(MMORPGPacket* packet);

    // Resting packets: those in the pool and, for the process's pool, those
    // kept in the threads' caches.
    int EmptyCount() const;

    // The cached paths behind AllocPacket and FreePacket (process pool only).
    MMORPGPacket* AllocCached();
    void FreeCached(MMORPGPacket* packet);

    struct ThreadCache;  // defined with the pool's code

private:
    static ThreadCache* LocalCache();
    static void PrefetchForWrite(const MMORPGPacket* packet);
    static int CachedCount();

    // Up to `n` resting packets under one lock; grows first when none is left.
    int TakeFree(MMORPGPacket** out, int n);
    void ReturnFree(MMORPGPacket* const* packets, int n);
    // What a free asks of the allocator once the lock is let go.
    struct Trim {
        int deleted = 0;         // resting packets deleted beyond the bound
        bool giveBack = false;   // hand the allocator's free pages back to the system
    };
    // Under the lock, after a free: deletes the resting packets beyond the bound.
    Trim TrimLocked();
    // The surge's packets still in flight at its last trim come back after it:
    // a second after that trim, its pages go back once more.
    bool SettleLocked();
    static void AfterTrim(const Trim& trim);
    // The checks shared by both free paths; false when the packet must not be kept.
    // `cache` counts the packet in or out; null: the shared uncached count.
    static bool ReleaseForFree(MMORPGPacket* packet, ThreadCache* cache);
    static bool ClaimForAlloc(MMORPGPacket* packet, ThreadCache* cache);

    bool m_HasCaches = false;  // true for the process's pool only
    bool m_Trimmed = false;    // under the lock, with the tick of the last trim
    uint32_t m_LastTrimMs = 0;
    bool m_SettlePending = false;  // a trim happened and the pages were not given back since
};

// A packet from the process's pool with a zeroed header, empty body,
// direction 0 and client index 0.
MMORPGPacket* AllocPacket();
// Gives a packet back to the process's pool.
void FreePacket(MMORPGPacket* packet);

// The owner of a pooled packet: whoever holds it gives it back by letting go.
struct ReturnToPool {
    void operator()(MMORPGPacket* packet) const { FreePacket(packet); }
};
using PacketPtr = std::unique_ptr<MMORPGPacket, ReturnToPool>;

}  // namespace MMORPG
