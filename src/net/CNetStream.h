#pragma once
// Coalescing writer into one blocking socket connection: frames are gathered
// in an 8 KiB buffer and written with one send (or a few, when the kernel
// takes part of it) per buffer, never one send per frame.
//
// Last error: each call leaves GetLastError() at 0 after a successful write or
// buffering, at the errno of the failed send after a failed write, and at
// kNetStreamNothingToFlush after a flush that found the buffer empty. Callers
// treat a result above 0 or kNetStreamNothingToFlush as success.
#include <cstdint>

#include "net/CBlockSocket.h"
#include "net/PackBufer.h"

namespace MMORPG {

// The route server's own code: a flush found nothing to write.
constexpr int kNetStreamNothingToFlush = 0x20000001;

class CNetStream {
public:
    static constexpr int kBufferSize = 8192;

    explicit CNetStream(SocketHandle socket = nullptr);
    CNetStream(const CNetStream&) = delete;
    CNetStream& operator=(const CNetStream&) = delete;

    // n = 0 flushes: writes the buffer out and returns the bytes written (the
    // buffer is kept when the write fails), or 0 with kNetStreamNothingToFlush
    // when it is empty. n > 0 buffers the bytes and returns n; a buffer that
    // cannot take them is written out first (a failed write returns its
    // result, <= 0), and bytes that never fit (more than 8190) are written
    // directly and that write's result is returned.
    int SendBuf(const void* data, int n);

    void SetSocket(SocketHandle socket) { m_Socket = std::move(socket); }
    const SocketHandle& GetSocket() const { return m_Socket; }
    int GetLastError() const { return m_LastError; }
    bool IsEmpty() const { return m_Buffer.IsEmpty(); }
    int GetBuffered() const { return m_Buffer.GetUsed(); }
    // Drops the buffered bytes.
    void Clear() { m_Buffer.Clear(); }

private:
    int Flush();
    int Write(const void* data, int n);
    // Sends until all `n` bytes are written: n, or the failing send's result.
    int WriteOut(const uint8_t* data, int n);

    PackBufer m_Buffer{kBufferSize};
    SocketHandle m_Socket;
    int m_LastError = 0;
};

}  // namespace MMORPG
