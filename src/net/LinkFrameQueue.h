#pragma once
// The frames waiting for an outbound link's send thread, as bytes. Producers
// frame their packets on their own thread and hand over the bytes: a packet
// then never crosses to the sending core, and goes back to the pool where it
// was made and is still in the cache. Crossing cores costs a cache miss per
// packet object touched; a run of frames crosses as a few contiguous lines.
//
// The consumer takes everything at once and swaps its emptied buffers in,
// so steady traffic allocates nothing. A queue can name the waker its
// consumer sleeps on: every push that appended something ends that sleep.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "packet/MMORPGPacket.h"
#include "runtime/Waker.h"

namespace MMORPG {

// Frames one after another in `bytes`, each described in `frames`.
struct LinkFrames {
    struct Frame {
        uint32_t length;
        uint32_t sessionId;  // the packet's, for the traffic recorder
    };
    std::vector<uint8_t> bytes;
    std::vector<Frame> frames;

    size_t Count() const { return frames.size(); }
    void Clear() {
        bytes.clear();
        frames.clear();
    }
    // Frames the packet and appends the frame; false when it has none to give.
    bool Append(MMORPGPacket& packet);
    // Empties it after a round that used `frames` frames' room; the room a
    // surge grew past `keepFrames` small frames goes back once it is over.
    void ClearAfterRound(size_t keepFrames);

    static constexpr size_t kSmallFrameBytes = 64;
};

class LinkFrameQueue {
public:
    LinkFrameQueue() = default;
    LinkFrameQueue(const LinkFrameQueue&) = delete;
    LinkFrameQueue& operator=(const LinkFrameQueue&) = delete;

    // Appends the packet's frame while fewer than `max` frames wait (Count);
    // false when there was no room. The packet stays the caller's.
    bool Push(MMORPGPacket& packet, int max);
    // Appends the frames of `batch`, in order, while fewer than `max` frames
    // wait; returns how many went in.
    size_t Push(const LinkFrames& batch, int max);
    // Moves every waiting frame to `into`, which the consumer emptied; its
    // storage becomes the producers' next.
    void TakeAll(LinkFrames& into);
    void Clear();

    // Consumer: frames it took and has not written yet; Count includes them.
    void SetHeld(int count) { m_Held.store(count, std::memory_order_relaxed); }
    // A snapshot: frames waiting and those the consumer holds.
    int Count() const { return m_Waiting.load(std::memory_order_relaxed) + m_Held.load(std::memory_order_relaxed); }
    // The consumer's waker (null: nobody to wake). Set before the producers start.
    void SetWaker(Waker* waker) { m_Waker = waker; }

private:
    std::mutex m_Lock;
    LinkFrames m_Intake;  // guarded by m_Lock
    std::atomic<int> m_Waiting{0};
    std::atomic<int> m_Held{0};
    Waker* m_Waker = nullptr;

    void WakeIf(size_t taken) {
        if (taken > 0 && m_Waker) m_Waker->Wake();
    }
};

}  // namespace MMORPG
