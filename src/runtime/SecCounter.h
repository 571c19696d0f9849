#pragma once
// Per-window rate counter for packets and bytes. One thread (the one that sends
// or receives) updates it; the console and status threads read it for display.
// Fields are relaxed atomics: readers may see a stale figure, never a torn one,
// and no lock is taken on the packet path.
#include <atomic>
#include <cstdint>
#include <string>

namespace MMORPG {

class SecCounter {
public:
    explicit SecCounter(uint32_t periodMs = 1000);
    SecCounter(const SecCounter&) = delete;
    SecCounter& operator=(const SecCounter&) = delete;

    void AddCount(uint32_t n);
    // One call per packet with its length: counts the bytes and one packet.
    void AddBytes(uint32_t n);

    // Rates of the last closed window, scaled to one period.
    uint32_t GetCountRate();
    uint32_t GetBytesRate();
    uint64_t GetTotalBytes() const { return m_TotalBytes.load(std::memory_order_relaxed); }
    // Everything AddCount was given since construction (packets, for AddBytes).
    uint64_t GetTotalCount() const { return m_TotalCount.load(std::memory_order_relaxed); }
    // "%0.2f kb/s, total: %0.2f kb Cnt: %d"
    std::string ToText();

private:
    // Closes the window once a period has passed since it opened. The very first
    // call only opens it, dropping the count added with it (its bytes stay).
    void Update();

    static uint32_t Get(const std::atomic<uint32_t>& v) { return v.load(std::memory_order_relaxed); }
    static void Put(std::atomic<uint32_t>& v, uint32_t x) { v.store(x, std::memory_order_relaxed); }

    static constexpr uint32_t kAddsPerClockRead = 64;
    // Relaxed like the rest: the core's send counter has two writers (the
    // scheduler and the send thread), and a lost add only delays a clock read.
    std::atomic<uint32_t> m_AddsSinceClockRead{0};
    std::atomic<uint32_t> m_FirstUse{0};
    std::atomic<uint32_t> m_WindowStart{0};
    std::atomic<uint32_t> m_CountRate{0};
    std::atomic<uint32_t> m_CountInWindow{0};
    const uint32_t m_Period;
    std::atomic<uint32_t> m_BytesRate{0};
    std::atomic<uint32_t> m_BytesInWindow{0};
    std::atomic<uint64_t> m_TotalBytes{0};
    std::atomic<uint64_t> m_TotalCount{0};
};

}  // namespace MMORPG
