/*
 * Holds the process state in one atomic and packs a state, a time and an address into a fixed-size
 * record.
 */
#include "console/ServerState.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace MMORPG {
namespace {
std::atomic<int32_t> g_ServerState{ssCreated};
}

// Relaxed access is enough for the value alone; it orders no other data between threads.
int32_t GetServerState() { return g_ServerState.load(std::memory_order_relaxed); }
void SetServerState(int32_t state) { g_ServerState.store(state, std::memory_order_relaxed); }

std::array<uint8_t, kServerStateRecordSize> MakeServerStateRecord(int32_t state, double dateTime, const std::string& ip) {
    constexpr uint8_t kKind = 40;
    constexpr uint32_t kFixedValue = 200000;
    constexpr size_t kIPBytes = 30;
    std::array<uint8_t, kServerStateRecordSize> record{};
    record[0] = kKind;
    std::memcpy(&record[4], &kFixedValue, sizeof kFixedValue);
    record[8] = static_cast<uint8_t>(state);
    std::memcpy(&record[16], &dateTime, sizeof dateTime);
    // Longer text is cut at 30 bytes, ending at offset 54 inside the 56.
    std::memcpy(&record[25], ip.data(), std::min(ip.size(), kIPBytes));
    return record;
}

}  // namespace MMORPG
