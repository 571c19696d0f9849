/*
 * Formats bytes as log text in a string prefilled with blanks, so only the digits need writing.
 */
#include "packet/ByteIO.h"

#include <algorithm>
#include <string>

namespace MMORPG {

std::string HexDump(const void* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(bytes);
    const size_t shown = std::min(n, kMaxHexDumpBytes);
    std::string out(3 * shown, ' ');
    for (size_t i = 0; i < shown; ++i) {
        // At i = 2, 0x3F puts '3' at 6 and 'F' at 7.
        out[3 * i] = kDigits[p[i] >> 4];
        out[3 * i + 1] = kDigits[p[i] & 0x0F];
    }
    if (shown < n) out += "... (" + std::to_string(n) + " bytes)";
    return out;
}

}  // namespace MMORPG
