#include "packet/MMORPGPacketPool.h"

namespace MMORPG {

MMORPGPacketPool::MMORPGPacketPool() {
    Init(kInitSize);
    SetGrowStep(kGrowStep);
    GetLog()->Info("Init PacketPool Size = %d", kInitSize);
}

MMORPGPacketPool& MMORPGPacketPool::Instance() {
    static MMORPGPacketPool* const pool = new MMORPGPacketPool();
    return *pool;
}

MMORPGPacket* MMORPGPacketPool::Alloc() {
    bool wasInUse = false;
    MMORPGPacket* packet;
    {
        // The in-use flag is read and set under the pool lock, so that a
        // misplaced second free on another thread cannot race with this.
        std::lock_guard lock(Lock());
        packet = GetEmptyLocked();
        if (packet) {
            wasInUse = packet->m_InUse != 0;
            packet->m_InUse = 1;
            ++MMORPGPacket::m_Count;
        }
    }
    if (!packet || wasInUse) GetLog()->Error("MMORPGPacketPool  m_PacketPool.Alloc == NULL");
    return packet;
}

void MMORPGPacketPool::Free(MMORPGPacket* packet) {
    if (!packet) return;
    if (!packet->CanFree()) {
        GetLog()->Error("MMORPGPacketPool::Free  MMORPGPacket * pack can't free");
        return;
    }
    std::unique_lock lock(Lock());
    if (!packet->m_InUse) {
        // Checked before the counter: a second free must not count twice.
        lock.unlock();
        GetLog()->Error("MMORPGPacketPool::Free  MMORPGPacket * pack is Not Used");
        return;
    }
    const int32_t count = --MMORPGPacket::m_Count;
    if (count < 0) {
        lock.unlock();
        GetLog()->Error("Error : MMORPGPacket::Free, m_Count = %d", count);
        return;
    }
    packet->Reset();
    FreeLocked(packet);
}

MMORPGPacket* AllocPacket() {
    MMORPGPacket* packet = MMORPGPacketPool::Instance().Alloc();
    if (packet) packet->m_PackHead.Reset();
    return packet;
}

void FreePacket(MMORPGPacket* packet) { MMORPGPacketPool::Instance().Free(packet); }

}  // namespace MMORPG
