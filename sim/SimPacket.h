#pragma once
// One packet as a simulated peer sees it on the wire: the 9-byte header and
// the body, plus the frame that carries them.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "packet/PacketTypes.h"
#include "packet/tagPackHead.h"

namespace MMORPG::sim {

struct SimPacket {
    tagPackHead head;
    std::vector<uint8_t> body;
};

// Appends the frame (magic, length, header, body) to `out`, framed by the
// server's own dispatcher.
void AppendFrame(std::vector<uint8_t>& out, const tagPackHead& head, std::span<const uint8_t> body);

// The encoding of any record of the server's record convention.
template <class R>
std::vector<uint8_t> Encode(const R& record) {
    const auto bytes = record.GetBuffer();
    return {bytes.begin(), bytes.end()};
}

// Builds bodies that are not records of their own (sub-type bytes in front of
// a record, the sim's own client messages).
class BodyWriter {
public:
    BodyWriter& Byte(uint8_t v);
    BodyWriter& DWord(uint32_t v);
    BodyWriter& Bytes(std::span<const uint8_t> bytes);
    std::vector<uint8_t> Take() { return std::move(m_Bytes); }

private:
    std::vector<uint8_t> m_Bytes;
};

// The bytes of a text, for BodyWriter::Bytes.
inline std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Little-endian u32 at `offset`; 0 when the body is too short.
uint32_t ReadU32(std::span<const uint8_t> body, size_t offset);

}  // namespace MMORPG::sim

namespace MMORPG::sim {

// Hands a packet to the stream a peer speaks on (the center-gate link for the
// servers behind it).
using SimSend = std::function<void(const tagPackHead&, std::span<const uint8_t>)>;

}  // namespace MMORPG::sim
