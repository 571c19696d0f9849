/*
 * Formats the message first, tags it with its code and number, then doubles percent signs so that
 * the log object's own formatting pass gives the text back unchanged.
 */
#include "runtime/Log4Vorn.h"

namespace MMORPG {

Log4Vorn& Log4Vorn::Instance() {
    static Log4Vorn* const proxy = new Log4Vorn();  // never destroyed: late writers stay safe
    return *proxy;
}

std::string Log4Vorn::MakeLine(int32_t code, int32_t number, const std::string& message) {
    // A code of -1 prints as 0xffffffff, while the number keeps its sign.
    const std::string line = SafeFormat("0x%x\t%d\t%s", static_cast<uint32_t>(code), number, message);
    std::string doubled;
    doubled.reserve(line.size() + 8);
    for (const char c : line) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return doubled;
}

void Log4Vorn::Write(ELogLevel level, const std::string& line) {
    LogObject* log = GetLog();
    switch (level) {
        case ELogLevel::Info: log->Info(line.c_str()); break;
        case ELogLevel::Warn: log->Warn(line.c_str()); break;
        // Levels other than Info and Warn, Fatal included, go to the Error writer.
        default: log->Error(line.c_str()); break;
    }
}

}  // namespace MMORPG
