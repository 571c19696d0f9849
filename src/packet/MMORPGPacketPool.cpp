#include "packet/MMORPGPacketPool.h"

#include "runtime/Clock.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace MMORPG {

// ---- per-thread caches ------------------------------------------------------

struct MMORPGPacketPool::ThreadCache {
    MMORPGPacket* items[kCacheSize];  // a stack: the most recently freed on top
    std::atomic<int> count{0};        // read by EmptyCount on other threads
    // Packets this thread took out less those it gave back (negative on a
    // thread that frees what others took); written by its thread only.
    std::atomic<int32_t> inUse{0};

    ThreadCache();
    ~ThreadCache();
};

namespace {

// Every live cache, for EmptyCount; never destroyed (threads may end late).
struct CacheRegistry {
    std::mutex lock;
    std::vector<MMORPGPacketPool::ThreadCache*> caches;
};
CacheRegistry& Registry() {
    static CacheRegistry* const registry = new CacheRegistry();
    return *registry;
}

// Set once this thread's cache is gone (thread or process exit): later frees
// on this thread go straight to the pool.
thread_local bool t_CacheGone = false;

// The in-use count of the paths without a cache (tests' own pools, threads
// whose cache is gone) and of the caches that are gone.
std::atomic<int32_t> g_UncachedInUse{0};

void Bump(std::atomic<int32_t>& own, int32_t by) { own.store(own.load(std::memory_order_relaxed) + by, std::memory_order_relaxed); }

}  // namespace

MMORPGPacketPool::ThreadCache::ThreadCache() {
    std::lock_guard lock(Registry().lock);
    Registry().caches.push_back(this);
}

MMORPGPacketPool::ThreadCache::~ThreadCache() {
    t_CacheGone = true;
    Instance().ReturnFree(items, count.load());
    count.store(0);
    std::lock_guard lock(Registry().lock);
    g_UncachedInUse.fetch_add(inUse.load());
    std::erase(Registry().caches, this);
}

MMORPGPacketPool::ThreadCache* MMORPGPacketPool::LocalCache() {
    if (t_CacheGone) return nullptr;
    thread_local ThreadCache cache;
    return &cache;
}

int32_t MMORPGPacket::GetInUseCount() {
    std::lock_guard lock(Registry().lock);
    int32_t total = g_UncachedInUse.load();
    for (const MMORPGPacketPool::ThreadCache* c : Registry().caches) total += c->inUse.load(std::memory_order_relaxed);
    return total;
}

int MMORPGPacketPool::CachedCount() {
    std::lock_guard lock(Registry().lock);
    int total = 0;
    for (const ThreadCache* c : Registry().caches) total += c->count.load(std::memory_order_relaxed);
    return total;
}

// ---- the pool -----------------------------------------------------------------

MMORPGPacketPool::MMORPGPacketPool() {
    Init(kInitSize);
    SetGrowStep(kGrowStep);
    GetLog()->Info("Init PacketPool Size = %d", kInitSize);
}

MMORPGPacketPool& MMORPGPacketPool::Instance() {
    static MMORPGPacketPool* const pool = [] {
        auto* p = new MMORPGPacketPool();
        p->m_HasCaches = true;
        return p;
    }();
    return *pool;
}

int MMORPGPacketPool::EmptyCount() const {
    const int inPool = AAutoQueue::EmptyCount();
    return m_HasCaches ? inPool + CachedCount() : inPool;
}

// Sets the in-use flag and counts the packet out on `counter`; false (logged)
// when it was already in use.
bool MMORPGPacketPool::ClaimForAlloc(MMORPGPacket* packet, ThreadCache* cache) {
    const bool wasInUse = packet->m_InUse.exchange(1) != 0;
    if (cache) Bump(cache->inUse, 1);
    else g_UncachedInUse.fetch_add(1);
    return !wasInUse;
}

// The checks of a free, in order; true when the packet is reset and may rest.
bool MMORPGPacketPool::ReleaseForFree(MMORPGPacket* packet, ThreadCache* cache) {
    if (!packet->CanFree()) {
        GetLog()->Error("MMORPGPacketPool::Free  MMORPGPacket * pack can't free");
        return false;
    }
    // Checked before the counter: a second free must not count twice.
    if (packet->m_InUse.exchange(0) == 0) {
        GetLog()->Error("MMORPGPacketPool::Free  MMORPGPacket * pack is Not Used");
        return false;
    }
    if (cache) {
        Bump(cache->inUse, -1);
    } else {
        g_UncachedInUse.fetch_sub(1);
        // Only this rare path sums the threads' counts; the in-use flag above
        // already stops a second free on every path.
        if (const int32_t count = MMORPGPacket::GetInUseCount(); count < 0) {
            GetLog()->Error("Error : MMORPGPacket::Free, m_Count = %d", count);
            return false;
        }
    }
    packet->Reset();
    return true;
}

MMORPGPacket* MMORPGPacketPool::Alloc() {
    MMORPGPacket* packet;
    {
        std::lock_guard lock(Lock());
        packet = GetEmptyLocked();
    }
    if (!packet || !ClaimForAlloc(packet, nullptr)) GetLog()->Error("MMORPGPacketPool  m_PacketPool.Alloc == NULL");
    return packet;
}

void MMORPGPacketPool::Free(MMORPGPacket* packet) {
    if (!packet || !ReleaseForFree(packet, nullptr)) return;
    Trim trim;
    {
        std::lock_guard lock(Lock());
        FreeLocked(packet);
        trim = TrimLocked();
    }
    AfterTrim(trim);
}

MMORPGPacketPool::Trim MMORPGPacketPool::TrimLocked() {
    if (FreeCountLocked() <= kMaxResting + kTrimMargin) return {0, SettleLocked()};
    const uint32_t now = GetTickMs();  // read only past the mark, never per packet
    if (m_Trimmed && TickDiff(now, m_LastTrimMs) < kTrimEveryMs) return {};
    m_Trimmed = true;
    m_LastTrimMs = now;
    m_SettlePending = true;
    const int deleted = TrimRestingLocked(kMaxResting);
    // The bodies of those that stay were made wherever the surge was; where they
    // sit they would keep whole pages of it.
    ForEachRestingLocked([](MMORPGPacket& packet) { packet.ReleaseBuffers(); });
    return {deleted, deleted > 0};
}

bool MMORPGPacketPool::SettleLocked() {
    if (!m_SettlePending || TickDiff(GetTickMs(), m_LastTrimMs) < kTrimEveryMs) return false;
    m_SettlePending = false;
    return true;
}

// The packets were small blocks among others; without a trim the allocator
// keeps their pages for itself.
void MMORPGPacketPool::AfterTrim(const Trim& trim) {
    if (trim.giveBack) malloc_trim(0);
    if (trim.deleted > 0) {
        GetLog()->Info("PacketPool gave back %d resting packets, %d rest", trim.deleted, kMaxResting);
    } else if (trim.giveBack) {
        GetLog()->Debug("PacketPool gave the surge's free pages back to the system");
    }
}

int MMORPGPacketPool::TakeFree(MMORPGPacket** out, int n) {
    std::lock_guard lock(Lock());
    if (FreeCountLocked() <= 0) GrowStepLocked();
    int taken = 0;
    while (taken < n && FreeCountLocked() > 0) out[taken++] = GetEmptyLocked();
    return taken;
}

void MMORPGPacketPool::ReturnFree(MMORPGPacket* const* packets, int n) {
    if (n <= 0) return;
    Trim trim;
    {
        std::lock_guard lock(Lock());
        for (int i = 0; i < n; ++i) FreeLocked(packets[i]);
        trim = TrimLocked();
    }
    AfterTrim(trim);
}

void MMORPGPacketPool::PrefetchForWrite(const MMORPGPacket* packet) {
    __builtin_prefetch(packet, 1);
    __builtin_prefetch(&packet->m_InUse, 1);
}

MMORPGPacket* MMORPGPacketPool::AllocCached() {
    ThreadCache* cache = LocalCache();
    if (!cache) return Alloc();
    int n = cache->count.load(std::memory_order_relaxed);
    if (n == 0) n = TakeFree(cache->items, kCacheBatch);
    if (n == 0) {
        GetLog()->Error("MMORPGPacketPool  m_PacketPool.Alloc == NULL");
        return nullptr;
    }
    MMORPGPacket* packet = cache->items[--n];
    cache->count.store(n, std::memory_order_relaxed);
    // The next one was last written on another core (where it was freed): its
    // lines start on their way here while this one is filled.
    if (n > 0) PrefetchForWrite(cache->items[n - 1]);
    if (!ClaimForAlloc(packet, cache)) GetLog()->Error("MMORPGPacketPool  m_PacketPool.Alloc == NULL");
    return packet;
}

void MMORPGPacketPool::FreeCached(MMORPGPacket* packet) {
    ThreadCache* cache = LocalCache();
    if (!cache) return Free(packet);
    if (!packet || !ReleaseForFree(packet, cache)) return;
    int n = cache->count.load(std::memory_order_relaxed);
    if (n == kCacheSize) {  // the oldest half goes back; the warm top stays
        ReturnFree(cache->items, kCacheBatch);
        std::memmove(cache->items, cache->items + kCacheBatch, sizeof(cache->items[0]) * (kCacheSize - kCacheBatch));
        n -= kCacheBatch;
    }
    cache->items[n++] = packet;
    cache->count.store(n, std::memory_order_relaxed);
}

MMORPGPacket* AllocPacket() {
    MMORPGPacket* packet = MMORPGPacketPool::Instance().AllocCached();
    if (packet) packet->m_PackHead.Reset();
    return packet;
}

void FreePacket(MMORPGPacket* packet) { MMORPGPacketPool::Instance().FreeCached(packet); }

}  // namespace MMORPG
