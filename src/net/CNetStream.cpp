#include "net/CNetStream.h"

#include <cerrno>
#include <cstdint>

#include "runtime/Log.h"

namespace MMORPG {

CNetStream::CNetStream(SocketHandle socket) : m_Socket(std::move(socket)) {}

int CNetStream::SendBuf(const void* data, int n) {
    try {
        if (n < 0 || (n > 0 && data == nullptr)) {
            m_LastError = EINVAL;
            return -1;
        }
        return n == 0 ? Flush() : Write(data, n);
    } catch (...) {
        GetLog()->Fatal("CNetStream::SendBuf_o, lpData = %d, len = %d", reinterpret_cast<intptr_t>(data), n);
        return 0;
    }
}

int CNetStream::Flush() {
    if (m_Buffer.IsEmpty()) {
        m_LastError = kNetStreamNothingToFlush;
        return 0;
    }
    const int written = WriteOut(m_Buffer.GetData(), m_Buffer.GetUsed());
    if (written > 0) m_Buffer.Clear();
    return written;
}

int CNetStream::Write(const void* data, int n) {
    m_LastError = 0;
    if (m_Buffer.Append(data, n)) return n;
    if (!m_Buffer.IsEmpty()) {
        const int written = WriteOut(m_Buffer.GetData(), m_Buffer.GetUsed());
        if (written < 1) return written;
        m_Buffer.Clear();
    }
    if (m_Buffer.Append(data, n)) return n;
    return WriteOut(static_cast<const uint8_t*>(data), n);
}

int CNetStream::WriteOut(const uint8_t* data, int n) {
    if (!m_Socket) {
        m_LastError = ENOTCONN;
        return -1;
    }
    for (int done = 0; done < n;) {
        const int sent = m_Socket->Send(data + done, n - done);
        if (sent <= 0) {
            m_LastError = m_Socket->GetLastError();
            return sent;
        }
        done += sent;
    }
    m_LastError = 0;
    return n;
}

}  // namespace MMORPG
