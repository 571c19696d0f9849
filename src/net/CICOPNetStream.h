#pragma once
// Coalescing writer into one engine connection: the frames of a send round are
// gathered in an 8 KiB buffer and handed to the engine with one SendTo per
// buffer, never one per frame (each SendTo takes the slot's lock and may wake
// an engine thread).
//
// Last error: each call leaves GetLastError() at 0 after a successful write or
// buffering, at an errno value after a refused write (ENOTCONN when the slot is
// not connected, ENOBUFS when the engine refused the bytes), and at
// kNothingToFlush after a flush that found the buffer empty. Callers treat a
// result above 0 or kNothingToFlush as success.
#include <cstdint>

#include "net/IQZNetService.h"
#include "net/PackBufer.h"

namespace MMORPG {

class CICOPNetStream {
public:
    static constexpr int kBufferSize = 8192;
    // The route server's own code: a flush found nothing to write.
    static constexpr int kNothingToFlush = 0x20000001;

    // A null engine makes every write fail (connection objects built without a
    // socket, as the fuzz target does).
    CICOPNetStream(IQZNetService* engine, uint32_t poolIndex);
    CICOPNetStream(const CICOPNetStream&) = delete;
    CICOPNetStream& operator=(const CICOPNetStream&) = delete;

    // n = 0 flushes: hands the buffer to the engine and returns the engine's
    // result (1 sent, 0 refused), the buffer cleared either way; or 0 with
    // kNothingToFlush when it is empty. n > 0 buffers the bytes and returns n;
    // a buffer that cannot take them is handed over first (a refusal returns
    // 0), and bytes that never fit (more than 8190) go to the engine directly
    // and that write's result is returned.
    int SendBuf(const void* data, int n);

    int GetLastError() const { return m_LastError; }
    int GetBuffered() const { return m_Buffer.GetUsed(); }
    // Drops the buffered bytes (a connection that is reset or replaced).
    void Clear() { m_Buffer.Clear(); }

private:
    int SendBufUnguarded(const void* data, int n);
    int Flush();
    // One SendTo: 1 when the engine took the bytes, else 0.
    int Write(const void* data, int n);

    IQZNetService* m_Engine;
    uint32_t m_PoolIndex;
    PackBufer m_Buffer{kBufferSize};
    int m_LastError = 0;
};

}  // namespace MMORPG
