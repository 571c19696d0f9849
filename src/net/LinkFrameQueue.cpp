/*
 * Hands framed packets from producer threads to a consumer as one run of bytes plus a list of
 * frame lengths, which must grow in step. A push checks the limit, appends and counts under the
 * lock, and wakes the consumer after releasing it. The consumer swaps the whole intake out and
 * reports its unwritten frames through SetHeld, so they still use up room.
 */
#include "net/LinkFrameQueue.h"

#include <algorithm>

#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

bool LinkFrames::Append(MMORPGPacket& packet) {
    const std::span<const uint8_t> frame = packet.GetSendData();
    if (frame.empty()) return false;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    frames.push_back({static_cast<uint32_t>(frame.size()), packet.SessionID()});
    return true;
}

void LinkFrames::ClearAfterRound(size_t keepFrames) {
    const size_t usedFrames = frames.size();
    const size_t usedBytes = bytes.size();
    if (!ShrinkAfterSurge(frames, usedFrames, keepFrames)) frames.clear();
    // With keepFrames at 1000 the byte limit passed on is 64,000.
    if (!ShrinkAfterSurge(bytes, usedBytes, keepFrames * kSmallFrameBytes)) bytes.clear();
}

bool LinkFrameQueue::Push(MMORPGPacket& packet, int max) {
    {
        std::lock_guard lock(m_Lock);
        if (Count() >= max) return false;
        // A packet that gives no frame (its framing logged why) leaves nothing to drop.
        if (!m_Intake.Append(packet)) return true;
        // Counted only after a successful append, so m_Waiting matches m_Intake.frames.
        m_Waiting.fetch_add(1, std::memory_order_relaxed);
    }
    WakeIf(1);
    return true;
}

size_t LinkFrameQueue::Push(const LinkFrames& batch, int max) {
    size_t taken = 0;
    {
        std::lock_guard lock(m_Lock);
        // Can be negative, hence the sign test before the cast. With max 10, a count of 7 and a
        // batch of 5, the first 3 frames go in.
        const int room = max - Count();
        taken = room > 0 ? std::min(batch.Count(), static_cast<size_t>(room)) : 0;
        size_t bytes = 0;
        for (size_t i = 0; i < taken; ++i) bytes += batch.frames[i].length;
        m_Intake.bytes.insert(m_Intake.bytes.end(), batch.bytes.begin(), batch.bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
        m_Intake.frames.insert(m_Intake.frames.end(), batch.frames.begin(), batch.frames.begin() + static_cast<std::ptrdiff_t>(taken));
        m_Waiting.fetch_add(static_cast<int>(taken), std::memory_order_relaxed);
    }
    WakeIf(taken);
    return taken;
}

void LinkFrameQueue::TakeAll(LinkFrames& into) {
    into.Clear();
    std::lock_guard lock(m_Lock);
    std::swap(into, m_Intake);
    m_Waiting.fetch_sub(static_cast<int>(into.Count()), std::memory_order_relaxed);
}

void LinkFrameQueue::Clear() {
    std::lock_guard lock(m_Lock);
    // m_Held stays: those frames are the consumer's to drop.
    m_Waiting.fetch_sub(static_cast<int>(m_Intake.Count()), std::memory_order_relaxed);
    m_Intake = LinkFrames();  // an outage's backlog gives its room back
}

}  // namespace MMORPG
