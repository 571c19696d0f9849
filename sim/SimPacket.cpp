/*
 * Builds packet bodies and frames and reads a number back out of a body. BodyWriter's wider writes
 * all go through Byte, low byte first, so DWord(0x01020304) appends 04 03 02 01.
 */
#include "sim/SimPacket.h"

#include "packet/ByteIO.h"
#include "packet/VoPackageDispatcher.h"

namespace MMORPG::sim {

void AppendFrame(std::vector<uint8_t>& out, const tagPackHead& head, std::span<const uint8_t> body) {
    thread_local VoPackageDispatcher framer;
    thread_local std::vector<uint8_t> payload;
    // Header and body are copied before `out` is resized, so `body` may even point into `out`.
    payload.assign(head.GetBuffer().begin(), head.GetBuffer().end());
    payload.insert(payload.end(), body.begin(), body.end());
    const size_t at = out.size();
    const size_t capacity = payload.size() + static_cast<size_t>(framer.GetHeadLen() + framer.GetCRCLen());
    out.resize(at + capacity);
    // Cuts the reserved room down to the length PackData returns; bytes already in `out` stay in
    // front.
    out.resize(at + framer.PackData(payload.data(), payload.size(), out.data() + at, capacity));
}

BodyWriter& BodyWriter::Byte(uint8_t v) {
    m_Bytes.push_back(v);
    return *this;
}

BodyWriter& BodyWriter::Word(uint16_t v) { return Byte(static_cast<uint8_t>(v)).Byte(static_cast<uint8_t>(v >> 8)); }

BodyWriter& BodyWriter::DWord(uint32_t v) { return Word(static_cast<uint16_t>(v)).Word(static_cast<uint16_t>(v >> 16)); }

BodyWriter& BodyWriter::Bytes(std::span<const uint8_t> bytes) {
    m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

BodyWriter& BodyWriter::Text(std::string_view text) {
    m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
    return *this;
}

uint32_t ReadU32(std::span<const uint8_t> body, size_t offset) {
    // A 4-byte body passes at offset 0 but gives 0 at offset 1.
    if (body.size() < offset + 4) return 0;
    return ReadDWord(body.data(), offset);
}

}  // namespace MMORPG::sim
