#include "packet/ByteIO.h"

namespace MMORPG {

std::string HexDump(const void* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out(3 * n, ' ');
    for (size_t i = 0; i < n; ++i) {
        out[3 * i] = kDigits[p[i] >> 4];
        out[3 * i + 1] = kDigits[p[i] & 0x0F];
    }
    return out;
}

}  // namespace MMORPG
