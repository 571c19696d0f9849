/*
 * Hands coalesced bytes to one engine connection, named by pool index and serial, and turns a
 * refusal into an errno value.
 */
#include "net/CICOPNetStream.h"

#include <cerrno>

namespace MMORPG {

CICOPNetStream::CICOPNetStream(IQZNetService* engine, uint32_t poolIndex)
    : CoalescingWriter({.name = "CICOPNetStream", .failResult = 0, .keepOnFailedFlush = false}),
      m_Engine(engine),
      m_PoolIndex(poolIndex) {}

int CICOPNetStream::WriteOut(const uint8_t* data, int n) {
    if (m_Engine && m_Engine->SendToConnection(m_PoolIndex, m_Serial, data, static_cast<uint32_t>(n))) {
        SetLastError(0);
        return 1;
    }
    // The engine gives only a yes or no, so the slot is inspected afterwards: ENOBUFS if it still
    // serves this connection, else ENOTCONN.
    const IQZNetClient* client = m_Engine ? m_Engine->GetClient(m_PoolIndex) : nullptr;
    const bool sameConnection = m_Serial == kAnyConnection || (client && client->GetConnectionSerial() == m_Serial);
    return Fail(client && client->IsValid() && sameConnection ? ENOBUFS : ENOTCONN);
}

}  // namespace MMORPG
