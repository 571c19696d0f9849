/*
 * Writes coalesced bytes to a blocking socket, looping until the whole buffer is out or a send
 * fails.
 */
#include "net/CNetStream.h"

#include <cerrno>

namespace MMORPG {

CNetStream::CNetStream(SocketHandle socket)
    : CoalescingWriter({.name = "CNetStream", .failResult = -1, .keepOnFailedFlush = true}), m_Socket(std::move(socket)) {}

int CNetStream::WriteOut(const uint8_t* data, int n) {
    if (!m_Socket) return Fail(ENOTCONN);
    for (int done = 0; done < n;) {
        // If 3000 of 8000 bytes are taken, the next pass offers the remaining 5000.
        const int sent = m_Socket->Send(data + done, n - done);
        if (sent <= 0) {
            SetLastError(m_Socket->GetLastError());
            return sent;
        }
        done += sent;
    }
    SetLastError(0);
    return n;
}

}  // namespace MMORPG
