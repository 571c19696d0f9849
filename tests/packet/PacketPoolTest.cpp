#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packet/MMORPGPacketPool.h"
#include "runtime/Clock.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

struct Item {
    int value = 0;
};

TEST(AAutoQueueTest, HandsOutInCreationOrderAndReusesTheLastFreedFirst) {
    AAutoQueue<Item> queue;
    EXPECT_EQ(queue.GetGrowStep(), 1000);
    queue.Init(3);
    Item* a = queue.GetEmpty();
    Item* b = queue.GetEmpty();
    EXPECT_EQ(queue.EmptyCount(), 1);
    queue.Free(a);
    queue.Free(b);
    EXPECT_EQ(queue.GetEmpty(), b);
    EXPECT_EQ(queue.GetEmpty(), a);
    EXPECT_NE(queue.GetEmpty(), nullptr);  // the third made by Init
    EXPECT_EQ(queue.Count(), 3);

    queue.SetGrowStep(4);
    EXPECT_NE(queue.GetEmpty(), nullptr);  // dry: grows by the step
    EXPECT_EQ(queue.Count(), 7);
    EXPECT_EQ(queue.EmptyCount(), 3);
}

TEST(AAutoQueueTest, FreeingMoreThanWasMadeIsReported) {
    AAutoQueue<Item> queue;
    queue.Init(1);
    Item stranger;
    LogCapture cap;
    queue.Free(&stranger);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "Free Error : EmptyCount(2) > Count(1)"));
    EXPECT_EQ(queue.GetEmpty(), &stranger);
}

// Each test builds its own pool; the packet counter is process-wide, so
// counts of handed-out packets are measured from where the test started.
class PacketPoolTest : public ::testing::Test {
protected:
    void SetUp() override { m_Start = MMORPGPacket::GetInUseCount(); }
    int32_t Out() const { return MMORPGPacket::GetInUseCount() - m_Start; }
    int32_t m_Start = 0;
};

TEST_F(PacketPoolTest, StartsWith5000PacketsAndSaysSo) {
    LogCapture cap;
    MMORPGPacketPool pool;
    EXPECT_EQ(pool.Count(), 5000);
    EXPECT_EQ(pool.EmptyCount(), 5000);
    EXPECT_EQ(pool.GetGrowStep(), 500);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Init PacketPool Size"), 1);
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "Init PacketPool Size = 5000"));
}

TEST_F(PacketPoolTest, RunningDryGrowsOnceBy500) {
    MMORPGPacketPool pool;
    std::vector<MMORPGPacket*> out;
    for (int i = 0; i < 5000; ++i) out.push_back(pool.Alloc());
    const int32_t before = MMORPGPacket::GetInUseCount();
    out.push_back(pool.Alloc());
    EXPECT_EQ(pool.Count(), 5500);
    EXPECT_EQ(pool.EmptyCount(), 499);
    EXPECT_EQ(Out(), 5001);
    EXPECT_GE(MMORPGPacket::PeakCount, before);  // the new packets saw 5000 out

    for (MMORPGPacket* p : out) pool.Free(p);
    EXPECT_EQ(Out(), 0);
    EXPECT_EQ(pool.EmptyCount(), 5500);
}

// After a surge the pool keeps kMaxResting packets, not every one it made:
// the newest go, at most once a second; those made first and the packets
// still out stay.
TEST_F(PacketPoolTest, AfterASurgeTheNewestRestingPacketsAreDeletedOnceASecond) {
    ScopedManualClock clock{1000};
    MMORPGPacketPool pool;
    constexpr int kSurge = 40000;
    std::vector<MMORPGPacket*> out;
    for (int i = 0; i < kSurge; ++i) out.push_back(pool.Alloc());
    ASSERT_EQ(pool.Count(), kSurge);
    const std::set<MMORPGPacket*> madeFirst(out.begin(), out.begin() + MMORPGPacketPool::kMaxResting);
    MMORPGPacket* stillOut = out.back();
    out.pop_back();
    LogCapture cap;
    const std::string body(200, 'x');  // kept across uses: below the keep limit
    for (MMORPGPacket* p : out) {
        p->ReadData(body.data(), static_cast<int>(body.size()));
        pool.Free(p);
    }
    EXPECT_EQ(cap.Count(ELogLevel::Info, "PacketPool gave back"), 1) << "once in the second";
    EXPECT_EQ(pool.Count(), pool.EmptyCount() + 1) << "only the packet still out besides the resting ones";
    EXPECT_GT(pool.EmptyCount(), MMORPGPacketPool::kMaxResting + MMORPGPacketPool::kTrimMargin);

    clock->Advance(MMORPGPacketPool::kTrimEveryMs);
    pool.Free(pool.Alloc());
    EXPECT_EQ(cap.Count(ELogLevel::Info, "PacketPool gave back"), 2);
    ASSERT_EQ(pool.EmptyCount(), MMORPGPacketPool::kMaxResting);
    std::vector<MMORPGPacket*> again;
    for (int i = 0; i < MMORPGPacketPool::kMaxResting; ++i) again.push_back(pool.Alloc());
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](MMORPGPacket* p) { return !madeFirst.count(p); }), 0)
        << "packets made in the surge were kept";
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [](MMORPGPacket* p) { return p->HeldBytes() > 15; }), 0)
        << "those kept still hold their bodies' buffers";
    stillOut->ReadData("abc", 3);  // the packet still out is alive
    EXPECT_EQ(stillOut->GetLength(), 3);
    for (MMORPGPacket* p : again) pool.Free(p);
    pool.Free(stillOut);
    EXPECT_EQ(Out(), 0);

    // What was still out at the last trim came back since; a second after it the
    // pages go back once more, and only once.
    const char* settled = "PacketPool gave the surge's free pages back to the system";
    EXPECT_EQ(cap.Count(ELogLevel::Debug, settled), 0) << "not within the second";
    clock->Advance(MMORPGPacketPool::kTrimEveryMs);
    pool.Free(pool.Alloc());
    pool.Free(pool.Alloc());
    EXPECT_EQ(cap.Count(ELogLevel::Debug, settled), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "PacketPool gave back"), 2) << "nothing more to delete";
}

TEST_F(PacketPoolTest, FreedPacketComesBackResetAndIsReusedFirst) {
    MMORPGPacketPool pool;
    MMORPGPacket* p = pool.Alloc();
    EXPECT_TRUE(p->IsInUse());
    p->SetPackDir(4);
    p->SetClientIndex(12);
    p->ReadData("abc", 3);
    pool.Free(p);
    EXPECT_FALSE(p->IsInUse());
    EXPECT_EQ(p->GetPackDir(), 0);
    EXPECT_EQ(p->GetClientIndex(), 0u);
    EXPECT_EQ(p->GetLength(), 0);
    EXPECT_EQ(pool.Alloc(), p);
    EXPECT_EQ(Out(), 1);
    pool.Free(p);
}

TEST_F(PacketPoolTest, WorkingCopyIsRefusedWithoutCounting) {
    MMORPGPacketPool pool;
    MMORPGPacket_Stack copy;
    LogCapture cap;
    pool.Free(&copy);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "MMORPGPacketPool::Free  MMORPGPacket * pack can't free"));
    EXPECT_EQ(Out(), 0);
    EXPECT_EQ(pool.EmptyCount(), 5000);
}

TEST_F(PacketPoolTest, SecondFreeIsReportedAndCountsNothing) {
    MMORPGPacketPool pool;
    MMORPGPacket* p = pool.Alloc();
    pool.Free(p);
    LogCapture cap;
    pool.Free(p);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "MMORPGPacketPool::Free  MMORPGPacket * pack is Not Used"), 1);
    EXPECT_EQ(pool.EmptyCount(), 5000);  // held once
    EXPECT_EQ(Out(), 0);
    MMORPGPacket* first = pool.Alloc();
    MMORPGPacket* second = pool.Alloc();
    EXPECT_EQ(first, p);
    EXPECT_NE(second, p);  // not handed out twice
    pool.Free(nullptr);    // ignored
    EXPECT_EQ(Out(), 2);
    pool.Free(first);
    pool.Free(second);
}

TEST_F(PacketPoolTest, AllocFailureIsReportedAndNotCounted) {
    MMORPGPacketPool pool;
    pool.SetGrowStep(0);
    std::vector<MMORPGPacket*> out;
    for (int i = 0; i < 5000; ++i) out.push_back(pool.Alloc());
    LogCapture cap;
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "MMORPGPacketPool  m_PacketPool.Alloc == NULL"));
    EXPECT_EQ(Out(), 5000);
    for (MMORPGPacket* p : out) pool.Free(p);
}

TEST_F(PacketPoolTest, AllocPacketGivesAZeroedHeader) {
    MMORPGPacket* p = AllocPacket();
    p->SetSessionID(7);
    p->SetType(atHeart);
    p->SetDestServerType(stMapServer);
    FreePacket(p);
    MMORPGPacket* again = AllocPacket();
    ASSERT_EQ(again, p);
    for (uint8_t b : again->GetPackHead().GetBuffer()) EXPECT_EQ(b, 0);
    EXPECT_TRUE(again->IsInUse());
    EXPECT_EQ(&MMORPGPacketPool::Instance(), &MMORPGPacketPool::Instance());
    FreePacket(again);
    EXPECT_EQ(Out(), 0);
}

}  // namespace
}  // namespace MMORPG

namespace MMORPG {
namespace {

// Packets made on one thread and given back on another rest in the threads'
// caches while the threads live, count as resting there, and return to the
// pool when the threads end; a second free on another thread is still caught.
TEST(PacketPoolCacheTest, CrossThreadFreesBalanceAndThreadExitReturnsTheCache) {
    MMORPGPacketPool& pool = MMORPGPacketPool::Instance();
    const int32_t startOut = MMORPGPacket::GetInUseCount();
    const int startCount = pool.Count();
    std::vector<MMORPGPacket*> made;
    std::thread maker([&] {
        for (int i = 0; i < 1000; ++i) made.push_back(AllocPacket());
    });
    maker.join();
    EXPECT_EQ(MMORPGPacket::GetInUseCount() - startOut, 1000);
    EXPECT_EQ(pool.EmptyCount(), pool.Count() - (MMORPGPacket::GetInUseCount() - startOut) - startOut);

    LogCapture cap;
    std::thread freer([&] {
        for (MMORPGPacket* p : made) FreePacket(p);
        FreePacket(made.front());  // a second free of the same packet
    });
    freer.join();
    EXPECT_EQ(cap.Count(ELogLevel::Error, "pack is Not Used"), 1);
    EXPECT_EQ(MMORPGPacket::GetInUseCount(), startOut);
    EXPECT_EQ(pool.Count(), startCount);  // no growth: every packet came back
    EXPECT_EQ(pool.EmptyCount(), pool.Count() - startOut);
}

}  // namespace
}  // namespace MMORPG
