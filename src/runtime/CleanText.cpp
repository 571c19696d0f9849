/*
 * Copies the text byte by byte, leaving out four characters, so it never grows.
 */
#include "runtime/CleanText.h"

namespace MMORPG {

std::string CleanText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\t' && c != '%') out += c;
    return out;
}

}  // namespace MMORPG
