#pragma once
// SHA-256 (FIPS 180-4), for the file integrity check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace MMORPG {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256() { Reset(); }
    void Reset();
    void Update(const void* data, size_t length);
    // The digest of everything given since the last Reset; resets afterwards.
    Digest Final();

    static std::string ToHex(const Digest& digest);
    static std::string HexOf(std::string_view data);
    // The lower-case hex digest of a file's bytes; nothing when it cannot be read.
    static std::optional<std::string> HexOfFile(const std::string& path);

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> m_State{};
    std::array<uint8_t, 64> m_Buffer{};
    size_t m_Buffered = 0;
    uint64_t m_TotalBytes = 0;
};

}  // namespace MMORPG
