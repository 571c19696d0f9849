/*
 * Sends each line to the log first, then echoes it with a local timestamp if standard output is a
 * terminal.
 */
#include "runtime/ThreadLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "runtime/Log.h"

namespace MMORPG {

void ThreadLog(std::string_view text) {
    GetLog()->Write(ELogLevel::Info, text);
    if (!::isatty(STDOUT_FILENO)) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The explicit length is needed because a string_view may lack a terminating zero.
    std::printf("%s\t%.*s\n", stamp, static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

}  // namespace MMORPG
