/*
 * Hashes a byte stream piece by piece. Update collects input in a 64-byte buffer and hands each
 * full buffer to Block, which folds it into the eight state words. Final sends its padding through
 * the same Update, writes the state out as bytes and resets the object. An object carries one
 * running message without a lock, so streams hashed at the same time need an object each.
 */
#include "runtime/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace MMORPG {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Valid for n from 1 to 31: with 0 the left shift would be by 32 bits, which is undefined for a
// 32-bit value.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256::Reset() {
    m_State = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    m_Buffered = 0;
    m_TotalBytes = 0;
}

void Sha256::Block(const uint8_t* block) {
    uint32_t w[64];
    // Words are assembled big-endian from single bytes, so neither the host's byte order nor the
    // block's alignment affects the digest.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t{block[i * 4]} << 24) | (uint32_t{block[i * 4 + 1]} << 16) |
               (uint32_t{block[i * 4 + 2]} << 8) | uint32_t{block[i * 4 + 3]};
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Needs ascending order, as later words build on earlier ones: w[16] comes from w[0],
        // w[1], w[9] and w[14], and w[18] already needs w[16]. The sums wrap at 32 bits by design.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
    uint32_t e = m_State[4], f = m_State[5], g = m_State[6], h = m_State[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains each block to those before it.
    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
    m_State[4] += e;
    m_State[5] += f;
    m_State[6] += g;
    m_State[7] += h;
}

void Sha256::Update(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_TotalBytes += length;
    while (length > 0) {
        // Between calls m_Buffered stays below 64, so there is room for at least one byte here.
        // 100 bytes into an empty buffer go as 64, hashed at once, then 36, kept for later.
        const size_t take = std::min(length, m_Buffer.size() - m_Buffered);
        std::memcpy(m_Buffer.data() + m_Buffered, p, take);
        m_Buffered += take;
        p += take;
        length -= take;
        if (m_Buffered == m_Buffer.size()) {
            Block(m_Buffer.data());
            m_Buffered = 0;
        }
    }
}

Sha256::Digest Sha256::Final() {
    // Taken before the padding, because Update counts the padding bytes in m_TotalBytes too.
    const uint64_t bits = m_TotalBytes * 8;
    const uint8_t one = 0x80;
    Update(&one, 1);
    // Zeros run up to offset 56, leaving 8 bytes for the length. A 3-byte message gets the 0x80
    // and 52 zeros; a 60-byte one passes 56, so 3 zeros finish its block and 56 more start
    // another.
    const uint8_t zero = 0;
    while (m_Buffered != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes fill the buffer to exactly 64, which makes Update run the last Block before
    // the state is read.
    Update(length, sizeof length);
    Digest out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<uint8_t>(m_State[i] >> (24 - 8 * j));
    Reset();
    return out;
}

std::string Sha256::ToHex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string Sha256::HexOf(std::string_view data) {
    Sha256 sha;
    sha.Update(data.data(), data.size());
    return ToHex(sha.Final());
}

std::optional<std::string> Sha256::HexOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Sha256 sha;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply repeated; other
            // errors give no digest, not one of a partial file.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        sha.Update(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ToHex(sha.Final());
}

}  // namespace MMORPG
