/*
 * Appends a time-stamped hex dump of a player's packet to that player's own text file while an
 * atomic switch is on. The text is built before the mutex is taken; the mutex then covers the root
 * folder and the file write, so blocks from several threads do not interleave. Failures are only
 * logged, and the caller gets no result.
 */
#include "runtime/DebugPlayerData.h"
#include "runtime/TimeText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "runtime/Log.h"

namespace MMORPG {
namespace {

std::atomic<bool> g_DebugModule{false};
std::mutex g_Mutex;  // the root, and one writer at a time so the line pairs stay together
std::string g_Root = "ServerDebug/";


std::string HexPairs(const void* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        // High half first: the byte 0x3F becomes "3F ", three characters, which is what the
        // reserve counts on.
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0F];
        out += ' ';
    }
    return out;
}

}  // namespace

void SetDebugModule(bool on) { g_DebugModule.store(on); }
bool IsDebugModule() { return g_DebugModule.load(); }

void SetServerDebugRoot(const std::string& root) {
    std::lock_guard lock(g_Mutex);
    g_Root = root;
}

std::string GetServerDebugRoot() {
    std::lock_guard lock(g_Mutex);
    return g_Root;
}

void WriteDebugPlayerData(int32_t key, std::string_view text, const void* bytes, size_t length) {
    if (!IsDebugModule()) return;
    // Null `bytes` leaves the hex line empty but keeps its line break.
    const std::string block =
        TimeOfDayText() + " " + std::string(text) + "\n" + (bytes ? HexPairs(bytes, length) : std::string()) + "\n";

    std::lock_guard lock(g_Mutex);
    const std::filesystem::path dir = std::filesystem::path(g_Root) / "PlayerDebug";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        GetLog()->Error("WriteDebugPlayerData : %s", ec.message());
        return;
    }
    const std::string file = (dir / (std::to_string(key) + ".txt")).string();
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (!f) {
        GetLog()->Error("WriteDebugPlayerData : %s", std::strerror(errno));
        return;
    }
    const bool ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the condition so that the file is closed even after a short write.
    if (std::fclose(f) != 0 || !ok) GetLog()->Error("WriteDebugPlayerData : %s", std::strerror(errno));
}

}  // namespace MMORPG
