#pragma once
// Coalescing writer into one blocking socket connection (see CoalescingWriter):
// a buffer goes out with one send, or a few when the kernel takes part of it.
// A write returns the bytes written; a failed one returns the failing send's
// result with the last error at its errno (ENOTCONN without a socket, and
// bad arguments return -1 with EINVAL). A failed flush keeps the buffer, so
// that the bytes can go to the next connection (SetSocket).
#include "net/CBlockSocket.h"
#include "net/CoalescingWriter.h"

namespace MMORPG {

class CNetStream final : public CoalescingWriter {
public:
    explicit CNetStream(SocketHandle socket = nullptr);

    void SetSocket(SocketHandle socket) { m_Socket = std::move(socket); }
    const SocketHandle& GetSocket() const { return m_Socket; }

private:
    // Sends until all `n` bytes are written: n, or the failing send's result.
    int WriteOut(const uint8_t* data, int n) override;

    SocketHandle m_Socket;
};

}  // namespace MMORPG
