#include "net/CICOPNetStream.h"

#include <cerrno>
#include <cstdint>
#include <exception>

#include "runtime/Log.h"

namespace MMORPG {

CICOPNetStream::CICOPNetStream(IQZNetService* engine, uint32_t poolIndex) : m_Engine(engine), m_PoolIndex(poolIndex) {}

int CICOPNetStream::SendBuf(const void* data, int n) {
    try {
        return SendBufUnguarded(data, n);
    } catch (const std::exception&) {
        GetLog()->Fatal("CICOPNetStream::SendBuf_o, lpData = %d, len = %d", reinterpret_cast<uintptr_t>(data), n);
        return 0;
    }
}

int CICOPNetStream::SendBufUnguarded(const void* data, int n) {
    if (n == 0) return Flush();
    if (n < 0 || !data) {
        m_LastError = EINVAL;
        return 0;
    }
    m_LastError = 0;
    if (m_Buffer.Append(data, n)) return n;
    if (!m_Buffer.IsEmpty()) {
        const int written = Write(m_Buffer.GetData(), m_Buffer.GetUsed());
        if (written < 1) return written;
    }
    m_Buffer.Clear();
    if (m_Buffer.Append(data, n)) return n;
    return Write(data, n);
}

int CICOPNetStream::Flush() {
    if (m_Buffer.IsEmpty()) {
        m_LastError = kNothingToFlush;
        return 0;
    }
    const int written = Write(m_Buffer.GetData(), m_Buffer.GetUsed());
    m_Buffer.Clear();
    return written;
}

int CICOPNetStream::Write(const void* data, int n) {
    if (m_Engine && m_Engine->SendTo(m_PoolIndex, data, static_cast<uint32_t>(n))) {
        m_LastError = 0;
        return 1;
    }
    const IQZNetClient* client = m_Engine ? m_Engine->GetClient(m_PoolIndex) : nullptr;
    m_LastError = client && client->IsValid() ? ENOBUFS : ENOTCONN;
    return 0;
}

}  // namespace MMORPG
