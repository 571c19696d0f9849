/*
 * Cuts a byte stream into frames and builds such frames for sending. A frame is a two-byte magic,
 * a two- or four-byte length, the payload and, if enabled, a four-byte CRC; the length counts
 * payload plus CRC but not the head. PushData takes each input through CheckHead and Deliver and
 * keeps an incomplete tail in m_Pending, which CompletePending finishes from the next input.
 * Chunks must therefore arrive in stream order, and both ends need the same length and CRC
 * settings.
 */
#include "packet/VoPackageDispatcher.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "packet/ByteIO.h"
#include "runtime/Log.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

template <class... A>
void VoPackageDispatcher::Message(const char* format, const A&... args) {
    if (m_Message) m_Message(SafeFormat(format, args...).c_str());
}

bool VoPackageDispatcher::PushData(const void* data, size_t length) {
    const std::span<const uint8_t> chunk(static_cast<const uint8_t*>(data), length);
    const bool joining = !m_Pending.empty();
    // A refused chunk also drops the half frame before it, since later bytes would no longer
    // continue it. The result is still true: false is kept for a failed checksum.
    if (m_Filter && !m_Filter(chunk.data(), chunk.size())) {
        m_Pending.clear();
        return true;
    }
    // kStop and kBadCRC must exceed any chunk size, so that either one skips the loop below.
    size_t offset = joining ? CompletePending(chunk) : 0;
    while (offset < chunk.size()) {
        const size_t used = ParseFrame(chunk.data() + offset, chunk.size() - offset);
        // Both outcomes abandon the rest of the chunk; a broken head returns true because
        // CheckHead has already called Broken.
        if (used == kStop || used == kBadCRC) return used != kBadCRC;
        offset += used;
    }
    return offset != kBadCRC;
}

// Finishes the frame begun in an earlier input with the bytes it still lacks
// from `chunk`; returns how many bytes of `chunk` that took, kStop or kBadCRC.
size_t VoPackageDispatcher::CompletePending(std::span<const uint8_t> chunk) {
    // The head comes first because the total is unknown until it is whole. With a 4-byte head and
    // a total of 18, 3 pending bytes take 1 byte from a 20-byte chunk, then 14; 15 is returned and
    // PushData parses the last 5.
    size_t used = TopUpPending(chunk, static_cast<uint64_t>(GetHeadLen()));
    const Head head = CheckHead(m_Pending.data(), m_Pending.size());
    if (head.state == HeadState::Broken) {
        m_Pending.clear();
        return kStop;
    }
    if (head.state == HeadState::Ok) used += TopUpPending(chunk.subspan(used), head.total);
    if (head.state == HeadState::Short || m_Pending.size() < head.total) {
        WaitMessage(m_Pending.data(), m_Pending.size());
        return chunk.size();
    }
    // Delivered from a second buffer so that pending is already empty should
    // the frame fail its checksum or the callback feed this dispatcher again.
    m_Joined.swap(m_Pending);
    m_Pending.clear();
    const bool delivered = Deliver(m_Joined.data(), m_Joined.size());
    m_Joined.clear();
    GiveBackAbove(m_Joined, kKeepBufferBytes);
    return delivered ? used : kBadCRC;
}

void VoPackageDispatcher::ClearBuffer() {
    m_Pending.clear();
    GiveBackAbove(m_Pending, kKeepBufferBytes);
}

size_t VoPackageDispatcher::TopUpPending(std::span<const uint8_t> chunk, uint64_t target) {
    const uint64_t have = m_Pending.size();
    // Takes nothing when pending already reaches the target; a plain unsigned difference would
    // wrap.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk.size(), target > have ? target - have : 0));
    m_Pending.insert(m_Pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    return take;
}

size_t VoPackageDispatcher::ParseFrame(const uint8_t* p, size_t available) {
    const Head head = CheckHead(p, available);
    if (head.state == HeadState::Broken) return kStop;
    // Claiming all available bytes ends PushData's loop while the tail waits in m_Pending.
    if (head.state == HeadState::Short || head.total > available) {
        KeepPending(p, available);
        return available;
    }
    if (!Deliver(p, static_cast<size_t>(head.total))) return kBadCRC;
    return static_cast<size_t>(head.total);
}

VoPackageDispatcher::Head VoPackageDispatcher::CheckHead(const uint8_t* p, size_t available) {
    const size_t headLen = static_cast<size_t>(GetHeadLen());
    if (available < headLen) return {HeadState::Short};
    size_t pos = 0;
    const uint16_t magic = ReadWord(p, pos);
    if (magic != kPackMagic) {
        Message("封包错误:0x%x", magic);
        Broken();
        return {HeadState::Broken};
    }
    // 64-bit so that a length near 4 GiB cannot wrap the total below the head.
    const uint64_t length = m_LongLength ? ReadDWord(p, pos) : ReadWord(p, pos);
    const uint64_t total = headLen + length;
    if (total > kMaxPackFrame) {
        Message("封包过长: %d", total);
        Broken();
        return {HeadState::Broken};
    }
    // Deliver subtracts the CRC length, so a shorter length would wrap the payload size. Without a
    // CRC a length of 0 passes and gives an empty payload.
    if (length < static_cast<uint64_t>(GetCRCLen())) {
        Message("Pack length(%d) < CRC length(%d)", length, GetCRCLen());
        Broken();
        return {HeadState::Broken};
    }
    return {HeadState::Ok, total};
}

bool VoPackageDispatcher::Deliver(const uint8_t* frame, size_t total) {
    const size_t headLen = static_cast<size_t>(GetHeadLen());
    const size_t crcLen = static_cast<size_t>(GetCRCLen());
    if (m_CRC) {
        // The checksum covers head and payload: for a total of 18 with a 4-byte head, bytes 0 to
        // 13 are summed, bytes 14 to 17 hold the CRC, and the payload is 10 bytes.
        const size_t covered = total - crcLen;
        const uint32_t computed = static_cast<uint32_t>(crc32_z(0, frame, covered));
        size_t pos = covered;
        const uint32_t stored = ReadDWord(frame, pos);
        if (computed != stored) {
            GetLog()->Error("Pack CRC Error! curCRC = %d, packCRC = %d, pack = %s", computed, stored, HexDump(frame, total));
            return false;
        }
    }
    if (m_Pack) m_Pack(frame + headLen, total - headLen - crcLen);
    return true;
}

void VoPackageDispatcher::KeepPending(const uint8_t* p, size_t available) {
    m_Pending.assign(p, p + available);
    WaitMessage(p, available);
}

void VoPackageDispatcher::WaitMessage(const uint8_t* p, size_t available) {
    Message("需要等待的封包:0x%x,%d", static_cast<int>(static_cast<int8_t>(p[0])), available);
}

void VoPackageDispatcher::Broken() {
    if (m_Error) m_Error();
}

size_t VoPackageDispatcher::PackData(const void* payload, size_t length, void* out, size_t capacity) {
    return Frame({m_LongLength, m_CRC}, payload, length, out, capacity);
}

namespace {
// The length field's value for `length` payload bytes; nothing (and a Fatal line)
// when it does not fit the field.
std::optional<uint64_t> PackLength(VoPackageDispatcher::FrameSettings settings, size_t length) {
    const uint64_t packLen = static_cast<uint64_t>(length) + static_cast<uint64_t>(settings.CRCLen());
    // With a two-byte field and a CRC the largest payload is 65531 bytes, 65535 less 4.
    const uint64_t fieldMax = settings.longLength ? UINT32_MAX : UINT16_MAX;
    if (packLen > fieldMax) {
        GetLog()->Fatal("VoPackageDispatcher::PackData totalPackLen(%lld) > length field max(%lld)", packLen, fieldMax);
        return std::nullopt;
    }
    return packLen;
}

size_t PutHead(VoPackageDispatcher::FrameSettings settings, uint64_t packLen, uint8_t* buf) {
    size_t pos = 0;
    WriteWord(buf, pos, kPackMagic);
    if (settings.longLength) WriteDWord(buf, pos, static_cast<uint32_t>(packLen));
    else WriteWord(buf, pos, static_cast<uint16_t>(packLen));
    return pos;
}
}  // namespace

// Writes the head alone, 4 or 6 bytes, without a capacity check. The length it declares includes
// the CRC, so the caller must append the payload and, if enabled, the checksum. Returns 0 when the
// length does not fit.
size_t VoPackageDispatcher::WriteFrameHead(FrameSettings settings, size_t length, void* out) {
    const std::optional<uint64_t> packLen = PackLength(settings, length);
    return packLen ? PutHead(settings, *packLen, static_cast<uint8_t*>(out)) : 0;
}

size_t VoPackageDispatcher::Frame(FrameSettings settings, const void* payload, size_t length, void* out,
                                  size_t capacity) {
    const std::optional<uint64_t> packLen = PackLength(settings, length);
    if (!packLen) return 0;
    const int headLen = settings.HeadLen();
    // Checked before the first write, so a refused frame leaves the output untouched.
    if (capacity < headLen + *packLen) {
        GetLog()->Fatal("VoPackageDispatcher::PackData packHeadLen(%d) + totalPackLen(%d) > maxBuff(%d)", headLen, *packLen, capacity);
        return 0;
    }
    auto* buf = static_cast<uint8_t*>(out);
    size_t pos = PutHead(settings, *packLen, buf);
    WriteBytes(buf, pos, payload, length);
    // The CRC is computed while pos still marks the end of the payload; the write then advances
    // pos to the full frame size.
    if (settings.crc) WriteDWord(buf, pos, static_cast<uint32_t>(crc32_z(0, buf, pos)));
    return pos;
}

extern "C" IPackageDispatcher* NewPackageDispatcher() { return new VoPackageDispatcher(); }

// Takes what NewPackageDispatcher returned, so that new and delete stay paired in this module.
extern "C" void FreePackageDispatcher(IPackageDispatcher* dispatcher) { delete dispatcher; }

}  // namespace MMORPG
