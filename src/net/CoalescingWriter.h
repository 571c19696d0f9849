#pragma once
// The coalescing writer behind both streams (CNetStream, CICOPNetStream):
// frames are gathered in an 8 KiB buffer and written out with one write per
// buffer, never one per frame. Where the bytes go is the derived stream's
// WriteOut.
//
// Last error: each call leaves GetLastError() at 0 after a successful write or
// buffering, at an errno value after a refused or failed write, and at
// kNothingToFlush after a flush that found the buffer empty. Callers treat a
// result above 0 or kNothingToFlush as success.
#include <cstdint>

#include "net/PackBufer.h"

namespace MMORPG {

class CoalescingWriter {
public:
    static constexpr int kBufferSize = 8192;
    // The route server's own code: a flush found nothing to write.
    static constexpr int kNothingToFlush = 0x20000001;

    CoalescingWriter(const CoalescingWriter&) = delete;
    CoalescingWriter& operator=(const CoalescingWriter&) = delete;

    // n = 0 flushes: writes the buffer out and returns WriteOut's result, or 0
    // with kNothingToFlush when it is empty. n > 0 buffers the bytes and
    // returns n; a buffer that cannot take them is written out first (a
    // failure returns its result, < 1, and keeps the buffer), and bytes that
    // never fit (more than 8190) are written directly and that write's result
    // is returned.
    int SendBuf(const void* data, int n);

    int GetLastError() const { return m_LastError; }
    bool IsEmpty() const { return m_Buffer.IsEmpty(); }
    int GetBuffered() const { return m_Buffer.GetUsed(); }
    // Drops the buffered bytes.
    void Clear() { m_Buffer.Clear(); }

protected:
    struct Policy {
        const char* name;        // names the stream in the log line of a caught exception
        int failResult;          // what a refused write and bad arguments return
        bool keepOnFailedFlush;  // a failed flush keeps the buffer (for another connection)
    };
    explicit CoalescingWriter(const Policy& policy) : m_Policy(policy) {}
    ~CoalescingWriter() = default;

    // Writes all `n` bytes: a result above 0 with the last error at 0, or one
    // below 1 with the last error set.
    virtual int WriteOut(const uint8_t* data, int n) = 0;
    void SetLastError(int error) { m_LastError = error; }
    // Sets the last error and returns the stream's failure result.
    int Fail(int error);

private:
    int SendBufUnguarded(const void* data, int n);
    int Flush();

    const Policy m_Policy;
    PackBufer m_Buffer{kBufferSize};
    int m_LastError = 0;
};

}  // namespace MMORPG
