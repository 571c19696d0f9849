/*
 * Gathers small writes in a buffer and passes them to the derived stream's WriteOut when the
 * buffer is full or flushed.
 */
#include "net/CoalescingWriter.h"

#include <cerrno>
#include <cstdint>

#include "runtime/Log.h"

namespace MMORPG {

int CoalescingWriter::SendBuf(const void* data, int n) {
    try {
        return SendBufUnguarded(data, n);
    } catch (...) {
        GetLog()->Fatal("%s::SendBuf_o, lpData = %d, len = %d", m_Policy.name, reinterpret_cast<uintptr_t>(data), n);
        return 0;
    }
}

int CoalescingWriter::Fail(int error) {
    m_LastError = error;
    return m_Policy.failResult;
}

int CoalescingWriter::SendBufUnguarded(const void* data, int n) {
    if (n == 0) return Flush();
    if (n < 0 || !data) return Fail(EINVAL);
    m_LastError = 0;
    if (m_Buffer.Append(data, n)) return n;
    // With 8000 bytes buffered, 500 more do not fit: the 8000 are written out first and the 500
    // then start the emptied buffer.
    if (!m_Buffer.IsEmpty()) {
        const int written = WriteOut(m_Buffer.GetData(), m_Buffer.GetUsed());
        if (written < 1) return written;
        m_Buffer.Clear();
    }
    if (m_Buffer.Append(data, n)) return n;
    return WriteOut(static_cast<const uint8_t*>(data), n);
}

int CoalescingWriter::Flush() {
    if (m_Buffer.IsEmpty()) {
        m_LastError = kNothingToFlush;
        return 0;
    }
    const int written = WriteOut(m_Buffer.GetData(), m_Buffer.GetUsed());
    // Without keepOnFailedFlush the refused bytes are dropped, so they cannot precede the next
    // connection's data.
    if (written > 0 || !m_Policy.keepOnFailedFlush) m_Buffer.Clear();
    return written;
}

}  // namespace MMORPG
