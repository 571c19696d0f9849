/*
 * Exercises CThreadQueue on one thread first, then with a producer and a consumer thread, mostly
 * with pooled packets and once with a plain struct. Packets are pushed, taken out by copy
 * (PacketPop), by pointer (Pop) or in bulk (TakeAll), and then the tests check that the queue is
 * empty and the packets are back in the pool. The pool and the in-use counter belong to the whole
 * process, so the fixture compares them with totals saved in SetUp. Whoever takes a raw pointer
 * out of a queue must free it, or the counters stay off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "packet/CThreadQueue.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Packet queues give their packets back to the process's pool, so the tests
// measure the pool's free count and the packet counter from where they began.
class CThreadQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_StartOut = MMORPGPacket::GetInUseCount();
        m_StartFree = MMORPGPacketPool::Instance().EmptyCount();
    }
    int32_t Out() const { return MMORPGPacket::GetInUseCount() - m_StartOut; }
    int FreeDelta() const { return MMORPGPacketPool::Instance().EmptyCount() - m_StartFree; }

    // Fills the body without the terminating NUL, which strlen leaves out. The caller owns the
    // result until it pushes it into a queue or hands it to FreePacket.
    static MMORPGPacket* Packet(uint32_t session, const char* body) {
        MMORPGPacket* p = AllocPacket();
        p->SetSessionID(session);
        p->ReadData(body, static_cast<int>(std::strlen(body)));
        return p;
    }
    static std::string Body(const MMORPGPacket& p) {
        return std::string(reinterpret_cast<const char*>(p.GetData()), static_cast<size_t>(p.GetLength()));
    }

    int32_t m_StartOut = 0;
    int m_StartFree = 0;
};

TEST_F(CThreadQueueTest, PacketPopOfAnEmptyQueueLeavesIntoUntouched) {
    CThreadQueue<MMORPGPacket> queue;
    MMORPGPacket_Stack into;
    // Session and body get values first, so that a failed pop that still reset or overwrote its
    // target would show in the checks below.
    into.SetSessionID(5);
    into.ReadData("keep", 4);
    EXPECT_FALSE(queue.PacketPop(&into));
    EXPECT_EQ(into.SessionID(), 5u);
    EXPECT_EQ(Body(into), "keep");
}

TEST_F(CThreadQueueTest, PacketPopCopiesInFifoOrderAndGivesThePacketBack) {
    CThreadQueue<MMORPGPacket> queue;
    MMORPGPacket* first = Packet(1, "one");
    EXPECT_TRUE(queue.Push(first));
    EXPECT_TRUE(queue.Push(Packet(2, "two")));
    EXPECT_EQ(queue.Count(), 2);
    // Front only looks: the same packet is still the first one popped below.
    EXPECT_EQ(queue.Front(), first);
    EXPECT_EQ(Out(), 2);

    // This working copy is not counted as in use, which is why Out() falls from 2 to 1 after the
    // first pop.
    MMORPGPacket_Stack into;
    ASSERT_TRUE(queue.PacketPop(&into));
    EXPECT_EQ(into.SessionID(), 1u);
    EXPECT_EQ(Body(into), "one");
    EXPECT_FALSE(first->IsInUse());  // back in the pool already
    EXPECT_EQ(Out(), 1);
    ASSERT_TRUE(queue.PacketPop(&into));
    EXPECT_EQ(Body(into), "two");
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(Out(), 0);
    EXPECT_EQ(FreeDelta(), 0);
}

TEST_F(CThreadQueueTest, PopHandsOverThePacketItself) {
    CThreadQueue<MMORPGPacket> queue;
    MMORPGPacket* p = Packet(3, "x");
    queue.Push(p);
    EXPECT_EQ(queue.Pop(), p);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Front(), nullptr);
    // Pop hands over ownership, unlike PacketPop, so the packet is still in use and the test has
    // to free it.
    EXPECT_TRUE(p->IsInUse());
    FreePacket(p);
}

TEST_F(CThreadQueueTest, ClearAndDestructionGivePacketsBack) {
    {
        CThreadQueue<MMORPGPacket> queue;
        queue.Push(Packet(1, "a"));
        // A null element is accepted and takes a place in the queue; Clear warns about it once and
        // goes on.
        queue.Push(nullptr);
        LogCapture cap;
        queue.Clear();
        EXPECT_EQ(cap.Count(ELogLevel::Warn, "CThreadQueue<T>::Clear()  m_Queue->Pop()== NULL"), 1);
        EXPECT_EQ(queue.Count(), 0);
        EXPECT_EQ(Out(), 0);
        // These two stay queued on purpose: the end of the scope destroys the queue, and only its
        // destructor can bring Out() back to 0.
        queue.Push(Packet(2, "b"));
        queue.Push(Packet(3, "c"));
    }
    EXPECT_EQ(Out(), 0);
    EXPECT_EQ(FreeDelta(), 0);
}

TEST_F(CThreadQueueTest, NullElementIsReportedByPacketPop) {
    CThreadQueue<MMORPGPacket> queue;
    queue.Push(nullptr);
    MMORPGPacket_Stack into;
    LogCapture cap;
    // The result is false, as for an empty queue, but here an element was consumed and a warning
    // logged. A false result therefore does not prove that the queue was empty.
    EXPECT_FALSE(queue.PacketPop(&into));
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "CThreadQueue<T>::PacketPop(T * Packet)  m_Queue->Pop()== NULL"));
    EXPECT_EQ(queue.Count(), 0);
}

// A batch joins the intake behind what waits there, and one take empties both
// halves in order: what the outlet already held first, null elements dropped.
TEST_F(CThreadQueueTest, BatchesArriveWholeAndOneTakeEmptiesBothHalvesInOrder) {
    CThreadQueue<MMORPGPacket> queue;
    queue.Push(Packet(1, "a"));
    queue.Push(nullptr);
    ASSERT_NE(queue.Front(), nullptr);  // the intake moves to the outlet
    std::vector<PacketPtr> batch;
    batch.emplace_back(Packet(2, "b"));
    batch.emplace_back(Packet(3, "c"));
    queue.PushAll(batch);
    // PushAll takes the elements out of the vector, so the caller can fill it again at once.
    EXPECT_TRUE(batch.empty());
    queue.Push(Packet(4, "d"));
    // The null element counts too: a and null in the outlet, then b, c and d in the intake.
    EXPECT_EQ(queue.Count(), 5);

    std::vector<PacketPtr> taken;
    // One packet is in the vector beforehand, to show that TakeAll appends and does not replace.
    taken.emplace_back(Packet(0, "kept"));
    queue.TakeAll(taken);
    ASSERT_EQ(taken.size(), 5u);
    // The sessions were numbered to match the places: 0 was there before, 1 comes from the outlet,
    // and 2, 3 and 4 come from the intake.
    for (uint32_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i]->SessionID(), i);
    EXPECT_EQ(queue.Count(), 0);
    queue.TakeAll(taken);
    EXPECT_EQ(taken.size(), 5u);
    // What the consumer says it still holds counts with what waits, for the producers' bound.
    queue.SetHeld(4);
    queue.Push(Packet(5, "e"));
    // One packet waiting and four declared as held make five.
    EXPECT_EQ(queue.Count(), 5);
    queue.SetHeld(0);
    EXPECT_EQ(queue.Count(), 1);
    queue.Clear();
    // The vector still owns its five packets; they return to the pool only when their PacketPtrs
    // are destroyed here.
    taken.clear();
    EXPECT_EQ(Out(), 0);
}

// An element type without a pool. The live count tells how many objects exist, so a forgotten
// delete leaves it above zero.
struct Job {
    static inline int live = 0;
    Job() { ++live; }
    // Copies must be counted as well, or their destructors would take live too low. Assignment
    // creates no object and needs no counting.
    Job(const Job& other) : id(other.id) { ++live; }
    Job& operator=(const Job&) = default;
    ~Job() { --live; }
    int id = 0;
};

TEST(CThreadQueueJobTest, OtherElementsAreCopiedAndDeleted) {
    {
        CThreadQueue<Job> queue;
        Job* j = new Job();
        j->id = 42;
        queue.Push(j);
        queue.Push(new Job());
        Job into;
        ASSERT_TRUE(queue.PacketPop(&into));
        EXPECT_EQ(into.id, 42);
        // The two still alive are the second job, waiting in the queue, and the local into.
        EXPECT_EQ(Job::live, 2);  // the popped one was deleted
    }
    EXPECT_EQ(Job::live, 0);
}

// Batches of every size from one thread, whole takes on the other: every
// packet arrives once, in order, and goes back to the pool.
TEST_F(CThreadQueueTest, BatchesFromOneThreadReachWholeTakesOnAnotherInOrder) {
    constexpr uint32_t kPackets = 100000;
    CThreadQueue<MMORPGPacket> queue;
    // Plain integers are enough: only the consumer thread touches them until the join, and this
    // thread reads them afterwards.
    uint32_t received = 0, outOfOrder = 0;
    std::thread consumer([&] {
        std::vector<PacketPtr> taken;
        while (received < kPackets) {
            queue.TakeAll(taken);
            if (taken.empty()) std::this_thread::yield();
            for (const PacketPtr& p : taken) outOfOrder += p->SessionID() != received++;
            // TakeAll appends, so packets left in the vector would be counted a second time in the
            // next round.
            taken.clear();
        }
    });
    std::thread producer([&] {
        std::vector<PacketPtr> batch;
        for (uint32_t i = 0; i < kPackets; ++i) {
            MMORPGPacket* p = AllocPacket();
            p->SetSessionID(i);
            batch.emplace_back(p);
            if (batch.size() == 1 + i % 37) queue.PushAll(batch);
        }
        // Packets still in the batch after the loop must go in here, or the consumer would never
        // reach kPackets and its join would hang.
        queue.PushAll(batch);
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(received, kPackets);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(Out(), 0);
}

// One thread allocates, fills and pushes; the other pops into its working
// copy, which gives each packet back to the pool. Both take the pool lock.
TEST_F(CThreadQueueTest, ProducerAndConsumerThreadsShareThePoolAndQueue) {
    constexpr uint32_t kPackets = 100000;
    CThreadQueue<MMORPGPacket> queue;
    uint32_t received = 0, outOfOrder = 0, badBody = 0;

    std::thread consumer([&] {
        MMORPGPacket_Stack into;
        while (received < kPackets) {
            // An empty queue is normal here, since the producer may be behind, so the consumer
            // gives up its time slice and tries again.
            if (queue.Count() == 0 || !queue.PacketPop(&into)) {
                std::this_thread::yield();
                continue;
            }
            if (into.SessionID() != received) ++outOfOrder;
            uint32_t echoed = 0;
            // A body of the wrong length leaves echoed at 0, so it is usually counted again by the
            // comparison below. That does no harm, as the total must be 0.
            if (into.GetLength() != 4) ++badBody;
            else std::memcpy(&echoed, into.GetData(), 4);
            if (echoed != into.SessionID()) ++badBody;
            ++received;
        }
    });
    std::thread producer([&] {
        for (uint32_t i = 0; i < kPackets; ++i) {
            MMORPGPacket* p = AllocPacket();
            p->SetSessionID(i);
            // The body repeats the session number, so a packet whose header and body come from
            // different pushes is noticed.
            p->ReadData(&i, 4);
            queue.Push(p);
        }
    });
    producer.join();
    consumer.join();

    EXPECT_EQ(received, kPackets);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(badBody, 0u);
    EXPECT_EQ(Out(), 0);
    // This check is absolute, not measured from SetUp: a pooled packet still held anywhere in the
    // process makes it fail.
    EXPECT_EQ(MMORPGPacketPool::Instance().EmptyCount(), MMORPGPacketPool::Instance().Count());
}

}  // namespace
}  // namespace MMORPG
