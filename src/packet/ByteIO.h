#pragma once
// Byte-level readers and writers of the wire format: little-endian, no padding.
// None checks bounds; the record decoder checks lengths before calling them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace MMORPG {

inline uint8_t ReadByte(const uint8_t* buf, size_t& pos) { return buf[pos++]; }

inline uint16_t ReadWord(const uint8_t* buf, size_t& pos) {
    const uint16_t v = static_cast<uint16_t>(buf[pos] | (buf[pos + 1] << 8));
    pos += 2;
    return v;
}

inline uint32_t ReadDWord(const uint8_t* buf, size_t& pos) {
    const uint32_t v = static_cast<uint32_t>(buf[pos]) | (static_cast<uint32_t>(buf[pos + 1]) << 8) |
                       (static_cast<uint32_t>(buf[pos + 2]) << 16) | (static_cast<uint32_t>(buf[pos + 3]) << 24);
    pos += 4;
    return v;
}

inline double ReadDouble(const uint8_t* buf, size_t& pos) {
    const uint64_t lo = ReadDWord(buf, pos);
    const uint64_t hi = ReadDWord(buf, pos);
    const uint64_t bits = lo | (hi << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void ReadBytes(const uint8_t* buf, size_t& pos, void* dst, size_t n) {
    if (n) std::memcpy(dst, buf + pos, n);
    pos += n;
}

inline void WriteByte(uint8_t* buf, size_t& pos, uint8_t v) { buf[pos++] = v; }

inline void WriteWord(uint8_t* buf, size_t& pos, uint16_t v) {
    buf[pos++] = static_cast<uint8_t>(v);
    buf[pos++] = static_cast<uint8_t>(v >> 8);
}

inline void WriteDWord(uint8_t* buf, size_t& pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) buf[pos++] = static_cast<uint8_t>(v >> (8 * i));
}

// Eight bytes as two 32-bit halves, low half first.
inline void WriteQWord(uint8_t* buf, size_t& pos, uint64_t v) {
    WriteDWord(buf, pos, static_cast<uint32_t>(v));
    WriteDWord(buf, pos, static_cast<uint32_t>(v >> 32));
}

inline void WriteDouble(uint8_t* buf, size_t& pos, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    WriteQWord(buf, pos, bits);
}

inline void WriteBytes(uint8_t* buf, size_t& pos, const void* src, size_t n) {
    if (n) std::memcpy(buf + pos, src, n);
    pos += n;
}

// Two upper-case hex digits and a blank for each byte ("0A FF "), for log lines:
// past kMaxHexDumpBytes the rest is named by its size ("... (N bytes)"), or one
// frame of 100 MiB from a peer would be formatted into gigabytes.
inline constexpr size_t kMaxHexDumpBytes = 4096;
std::string HexDump(const void* bytes, size_t n);

}  // namespace MMORPG
