#include "runtime/Waker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/QZThread.h"
#include "runtime/SingleThread.h"

namespace MMORPG {
namespace {

// Each case would hang (and the test time out) if a wake were lost.
TEST(WakerTest, AWakeBeforeTheWaitIsKeptAndUsedOnce) {
    Waker waker;
    waker.Wake();
    waker.Wake();
    waker.WaitFor(Waker::kForever);  // returns at once
    std::atomic<bool> woken{false};
    std::thread consumer([&] {
        waker.WaitFor(Waker::kForever);
        woken = true;
    });
    // The second wake above was used up with the first: the consumer sleeps until this one.
    while (!woken) {
        waker.Wake();
        std::this_thread::yield();
    }
    consumer.join();
}

TEST(WakerTest, ADeadlineEndsTheSleepWithoutAWake) {
    Waker waker;
    waker.WaitFor(1);
    waker.WaitFor(0);  // a zero deadline never sleeps
}

// Producer and consumer hand a counter back and forth many times; a wake lost
// in the race between a consumer going to sleep and a push leaves one of them
// asleep for good.
TEST(WakerTest, PingPongNeverLosesAWake) {
    Waker toConsumer, toProducer;
    std::atomic<int> value{0};
    constexpr int kRounds = 20000;
    std::thread consumer([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (value.load() != 2 * i + 1) toConsumer.WaitFor(Waker::kForever);
            value.store(2 * i + 2);
            toProducer.Wake();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        value.store(2 * i + 1);
        toConsumer.Wake();
        while (value.load() != 2 * i + 2) toProducer.WaitFor(Waker::kForever);
    }
    consumer.join();
    EXPECT_EQ(value.load(), 2 * kRounds);
}

// A worker that asks for a long sleep is woken by its waker and by a stop.
TEST(WakerTest, AWorkerThreadSleepsOnTheWakerItWasGiven) {
    std::atomic<int> rounds{0};
    Waker waker;
    SingleThread worker("WakerTestWorker", [&rounds](int32_t) {
        rounds.fetch_add(1);
        return int32_t{3600 * 1000};
    });
    worker.SetWaker(waker);
    worker.Resume();
    while (rounds.load() < 1) std::this_thread::yield();
    for (int wanted = 2; wanted <= 4; ++wanted) {
        waker.Wake();
        while (rounds.load() < wanted) std::this_thread::yield();
    }
    worker.Stop();  // would wait an hour if the stop request did not end the sleep
    EXPECT_EQ(worker.GetState(), tsSuspended);
}

}  // namespace
}  // namespace MMORPG
