#pragma once
// The process-wide store of packet objects. It is filled with 5000 packets on
// first use and grows by 500 when it runs dry; the message path never creates
// or destroys a packet once it is warm.
#include "packet/AAutoQueue.h"
#include "packet/MMORPGPacket.h"

namespace MMORPG {

class MMORPGPacketPool : public AAutoQueue<MMORPGPacket> {
public:
    static constexpr int kInitSize = 5000;
    static constexpr int kGrowStep = 500;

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
};

// A packet from the process's pool with a zeroed header, empty body,
// direction 0 and client index 0.
MMORPGPacket* AllocPacket();
// Gives a packet back to the process's pool.
void FreePacket(MMORPGPacket* packet);

}  // namespace MMORPG
