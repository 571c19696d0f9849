/*
 * Keeps a packet's body in one string behind reserved room for the frame head and the header.
 * ReadData, CopyFrom and Reset change only what follows that room, and GetSendData fills it when
 * the packet is framed. Until then the header lives apart in m_PackHead, so a header changed after
 * framing reaches the bytes only through another GetSendData.
 */
#include "packet/MMORPGPacket.h"

#include <cstring>

#include "packet/ByteIO.h"
#include "runtime/Log.h"

namespace MMORPG {

MMORPGPacket::MMORPGPacket() : m_Body(kBodyStart, '\0') {
    const int32_t now = GetInUseCount();
    int32_t peak = PeakCount.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a count at
    // least as high.
    while (now > peak && !PeakCount.compare_exchange_weak(peak, now)) {
    }
}

MMORPGPacket::~MMORPGPacket() = default;

std::string MMORPGPacket::GetDataHex() const { return HexDump(GetData(), static_cast<size_t>(GetLength())); }

void MMORPGPacket::SetPackHead(const void* head) {
    if (!head) {
        Reset();
        return;
    }
    std::memcpy(static_cast<void*>(&m_PackHead), head, sizeof m_PackHead);
}

int MMORPGPacket::ReadData(const void* data, int len) {
    if (len < 0 || (len > 0 && !data)) {
        GetLog()->Error("MMORPGPacket::ReadData(char *lpData, int Len), Len = %d", len);
        return len < 0 ? len : 0;
    }
    // replace() copes with a source inside the body itself.
    m_Body.replace(kBodyStart, std::string::npos, static_cast<const char*>(data), static_cast<size_t>(len));
    return len;
}

std::span<const uint8_t> MMORPGPacket::GetSendData() {
    WarnIfInvalidServerTypes();
    std::memcpy(m_Body.data() + kFrameSlot, m_PackHead.GetBuffer().data(), kHeadSlot);
    // The length counts header and body: a 10-byte body makes m_Body 25 bytes, less the 6-byte
    // frame head 19.
    if (VoPackageDispatcher::WriteFrameHead(kFrame, m_Body.size() - kFrameSlot, m_Body.data()) == 0) return {};
    return {reinterpret_cast<const uint8_t*>(m_Body.data()), m_Body.size()};
}

// Only logs: a packet with an invalid type is framed all the same.
void MMORPGPacket::WarnIfInvalidServerTypes() const {
    if (!IsValidServerType(m_PackHead.DestServerType)) {
        GetLog()->Warn("MMORPGPacket::GetSendData  m_PackHead.DestServerType <= stMin || m_PackHead.DestServerType >= stMax  , packType=%d",
                       m_PackHead.Type);
    }
    if (!IsValidServerType(m_PackHead.SrcServerType)) {
        GetLog()->Warn("MMORPGPacket::GetSendData  m_PackHead.SrcServerType <= stMin || m_PackHead.SrcServerType >= stMax  , packType=%d",
                       m_PackHead.Type);
    }
}

void MMORPGPacket::CopyFrom(const MMORPGPacket* other) {
    if (!other) {
        Reset();
        return;
    }
    if (other == this) return;
    const auto head = other->m_PackHead.GetBuffer();
    m_PackHead.ReadFromBuffer(head.data(), head.size());
    m_PackDir = other->m_PackDir;
    m_ClientIndex = other->m_ClientIndex;
    // Goes along with the index, or the copy could reach a later connection in the same slot.
    m_ClientSerial = other->m_ClientSerial;
    ReadData(other->GetData(), other->GetLength());
}

// Larger bodies (player data, remaps, crash data) are rare enough to allocate each time.
const size_t MMORPGPacket::kKeepBufferBytes = 256;

void MMORPGPacket::Reset() {
    m_PackDir = 0;
    m_ClientIndex = 0;
    m_ClientSerial = 0;
    m_InUse.store(0, std::memory_order_relaxed);
    // resize() keeps the capacity, so a large buffer is given back only by swapping in a fresh
    // string.
    if (m_Body.capacity() > kKeepBufferBytes) {
        std::string(kBodyStart, '\0').swap(m_Body);
    } else {
        m_Body.resize(kBodyStart);
    }
}

// Unlike Reset, drops the buffer whatever its size and leaves the other fields alone.
void MMORPGPacket::ReleaseBuffers() {
    std::string(kBodyStart, '\0').swap(m_Body);
}

}  // namespace MMORPG
