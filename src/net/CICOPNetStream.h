#pragma once
// Coalescing writer into one engine connection (see CoalescingWriter): the
// frames of a send round go to the engine with one SendTo per buffer, never
// one per frame (each SendTo takes the slot's lock and may wake an engine
// thread). A write returns 1 when the engine took the bytes; a refused one
// returns 0 with the last error at ENOTCONN (the slot is not connected) or
// ENOBUFS (the engine refused the bytes), and bad arguments return 0 with
// EINVAL. A flush clears the buffer whatever the result: what the engine
// refused belongs to a connection on its way out.
#include <cstdint>

#include "net/CoalescingWriter.h"
#include "net/IQZNetService.h"

namespace MMORPG {

class CICOPNetStream final : public CoalescingWriter {
public:
    // A null engine makes every write fail (connection objects built without a
    // socket, as the fuzz target does).
    CICOPNetStream(IQZNetService* engine, uint32_t poolIndex);
    // The connection of the slot the next writes are for (the engine refuses
    // them once another one is up); kAnyConnection until set.
    void SetConnection(uint32_t serial) { m_Serial = serial; }

private:
    // One SendTo: 1 when the engine took the bytes, else 0.
    int WriteOut(const uint8_t* data, int n) override;

    IQZNetService* m_Engine;
    uint32_t m_PoolIndex;
    uint32_t m_Serial = kAnyConnection;
};

}  // namespace MMORPG
