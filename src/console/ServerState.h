#pragma once
// The process-wide server state reported to the data server: 0 when the
// console is created, 1 while Start runs, 3 once the service runs, 6 when
// stopped. Written by the console thread, read by any thread.
#include <array>
#include <cstdint>
#include <string>

namespace MMORPG {

enum EServerState : int32_t {
    ssCreated = 0,
    ssStarting = 1,
    ssRunning = 3,
    ssStopped = 6,
};

int32_t GetServerState();
void SetServerState(int32_t state);

// The server state record the console sends the data server every three
// minutes: 56 bytes, zero but for its kind (40) at 0, a fixed value (200000)
// at 4, the state at 8, the local date and time as a day number at 16 and the
// host's first IPv4 address as text at 25 (30 bytes, zero-padded).
inline constexpr size_t kServerStateRecordSize = 56;
std::array<uint8_t, kServerStateRecordSize> MakeServerStateRecord(int32_t state, double dateTime, const std::string& ip);

}  // namespace MMORPG
