#pragma once
// Frames as a peer writes them (magic FF CC, 32-bit little-endian payload
// length, payload, and a CRC32 when checksums are on), built byte by byte so
// that tests check the wire format independently of the code under test; and
// the packets a receive queue holds.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "net/IServerObj.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/tagPackHead.h"

namespace MMORPG {

inline std::string HeadBytes(const tagPackHead& h) {
    const auto b = h.GetBuffer();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::string LittleEndian32(uint32_t n) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

inline std::string Frame(const std::string& payload) {
    return "\xFF\xCC" + LittleEndian32(static_cast<uint32_t>(payload.size())) + payload;
}

// The length counts the checksum; the checksum covers every byte before it.
inline std::string CrcFrame(const std::string& payload) {
    const std::string f = "\xFF\xCC" + LittleEndian32(static_cast<uint32_t>(payload.size() + 4)) + payload;
    return f + LittleEndian32(static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(f.data()), f.size())));
}

inline std::string PacketFrame(const tagPackHead& h, const std::string& body) { return Frame(HeadBytes(h) + body); }

// Bytes kept in a vector (as a peer's reader hands them back), as a string.
inline std::string AsString(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline bool SameHead(const tagPackHead& a, const tagPackHead& b) { return HeadBytes(a) == HeadBytes(b); }

struct ReceivedPacket {
    int dir;
    uint32_t client;
    tagPackHead head;
    std::string body;
};

// Empties the queue; every pooled packet goes back to the pool.
inline std::vector<ReceivedPacket> TakeAll(PacketQueue& q) {
    std::vector<ReceivedPacket> out;
    MMORPGPacket_Stack p;
    while (q.PacketPop(&p)) {
        out.push_back({p.GetPackDir(), p.GetClientIndex(), p.GetPackHead(),
                       std::string(reinterpret_cast<const char*>(p.GetData()), static_cast<size_t>(p.GetLength()))});
    }
    return out;
}

// A pooled packet ready to be sent to connection `client` (by default the
// first connection its slot carries).
inline MMORPGPacket* OutgoingPacket(int dir, uint32_t client, const tagPackHead& head, const std::string& body,
                                    uint32_t serial = IServerObj::kFirstSerial) {
    MMORPGPacket* p = AllocPacket();
    p->SetPackDir(dir);
    p->SetClientIndex(client);
    p->SetClientSerial(serial);
    p->SetPackHead(&head);
    p->ReadData(body.data(), static_cast<int>(body.size()));
    return p;
}

}  // namespace MMORPG
