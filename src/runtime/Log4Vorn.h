#pragma once
// Writes tagged lines "0x<code>\t<number>\t<message>" through the log object.
// Stateless and safe from any thread; the log object does the locking.
#include <cstdint>
#include <string>

#include "runtime/Log.h"
#include "runtime/LogLevel.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {

class Log4Vorn {
public:
    // The process-wide proxy, created on first use and never destroyed.
    static Log4Vorn& Instance();

    // `code` and `number` identify what the line is about (the player flows pass
    // two identifiers of the player, other callers 0 and 0).
    template <class... A>
    void LogInfo(int32_t code, int32_t number, const char* format, const A&... args) {
        Emit(ELogLevel::Info, code, number, format, args...);
    }
    template <class... A>
    void LogWarn(int32_t code, int32_t number, const char* format, const A&... args) {
        Emit(ELogLevel::Warn, code, number, format, args...);
    }
    template <class... A>
    void LogError(int32_t code, int32_t number, const char* format, const A&... args) {
        Emit(ELogLevel::Error, code, number, format, args...);
    }

private:
    Log4Vorn() = default;

    // The tagged line with every "%" doubled, ready to be used as a format.
    static std::string MakeLine(int32_t code, int32_t number, const std::string& message);

    template <class... A>
    void Emit(ELogLevel level, int32_t code, int32_t number, const char* format, const A&... args) {
        if (format == nullptr || *format == '\0') return;
        Write(level, MakeLine(code, number, SafeFormat(format, args...)));
    }
    // Hands the line to the writer of `level` as its format, with no arguments.
    static void Write(ELogLevel level, const std::string& line);
};

}  // namespace MMORPG
