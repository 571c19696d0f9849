#pragma once
// One packet as a simulated peer sees it on the wire: the 9-byte header and
// the body, plus the frame that carries them.
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packet/PacketTypes.h"
#include "packet/tagPackHead.h"

namespace MMORPG::sim {

struct SimPacket {
    tagPackHead head;
    std::vector<uint8_t> body;
};

// A payload as the dispatcher cuts it from a frame: the header, and the body
// after it (in the payload's own bytes).
struct PayloadView {
    tagPackHead head;
    std::span<const uint8_t> body;
};

// The header and body of a payload; nothing when it is too short for a header.
inline std::optional<PayloadView> SplitPayload(const uint8_t* payload, size_t length) {
    if (length < sizeof(tagPackHead)) return std::nullopt;
    PayloadView view;
    std::memcpy(static_cast<void*>(&view.head), payload, sizeof view.head);
    view.body = {payload + sizeof view.head, length - sizeof view.head};
    return view;
}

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
// a record, the sim's own client messages, a test's packets field by field):
// little-endian, byte by byte, as the tables of the protocol give them.
class BodyWriter {
public:
    BodyWriter& Byte(uint8_t v);
    BodyWriter& Word(uint16_t v);
    BodyWriter& DWord(uint32_t v);
    BodyWriter& Bytes(std::span<const uint8_t> bytes);
    BodyWriter& Text(std::string_view text);
    std::vector<uint8_t> Take() { return std::move(m_Bytes); }

private:
    std::vector<uint8_t> m_Bytes;
};

// Little-endian u32 at `offset`; 0 when the body is too short.
uint32_t ReadU32(std::span<const uint8_t> body, size_t offset);

}  // namespace MMORPG::sim

namespace MMORPG::sim {

// Hands a packet to the stream a peer speaks on (the center-gate link for the
// servers behind it).
using SimSend = std::function<void(const tagPackHead&, std::span<const uint8_t>)>;

}  // namespace MMORPG::sim
