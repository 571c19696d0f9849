#pragma once
// The process-wide server state reported to the data server: 0 when the
// console is created, 1 while Start runs, 3 once the service runs, 6 when
// stopped. Written by the console thread, read by any thread.
#include <cstdint>

namespace MMORPG {

enum EServerState : int32_t {
    ssCreated = 0,
    ssStarting = 1,
    ssRunning = 3,
    ssStopped = 6,
};

int32_t GetServerState();
void SetServerState(int32_t state);

}  // namespace MMORPG
