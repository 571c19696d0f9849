#pragma once
// Lets one consumer thread sleep until a producer has handed it work, or a
// deadline passes. Wake is what a producer calls after each push: one atomic
// exchange on the futex word, and a system call only when the consumer
// actually sleeps. A
// wake that comes while the consumer works is kept, so the consumer's next
// wait returns at once and it looks at its queues again: no push is missed.
//
// Threads: Wake from any thread; WaitFor from the one consumer only.
#include <atomic>
#include <cstdint>

namespace MMORPG {

class Waker {
public:
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    Waker() = default;
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void Wake();
    // Returns at once when woken since the last wait; otherwise sleeps until
    // Wake or until `ms` have passed (kForever: no deadline). May return early.
    void WaitFor(uint32_t ms);

private:
    enum : uint32_t { kAwake = 0, kSignalled = 1, kSleeping = 2 };
    std::atomic<uint32_t> m_State{kAwake};
};

}  // namespace MMORPG
