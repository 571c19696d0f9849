/*
 * Supplies the non-template helpers of the record code: the error line with a hex dump, and text
 * for doubles.
 */
#include "packet/Record.h"

#include <cstdio>

#include "runtime/Log.h"

namespace MMORPG::record {

void LogRecordError(const char* recordName, const uint8_t* bytes, size_t length) {
    const std::string format = std::string("Error in ") + recordName + " : %s ";
    GetLog()->Warn(format.c_str(), bytes ? HexDump(bytes, length) : std::string());
}

void AppendReal(std::string& out, double v) {
    // Large enough: the longest finite double prints as 317 characters.
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%lf", v);
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace MMORPG::record
