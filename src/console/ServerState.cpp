#include "console/ServerState.h"

#include <atomic>

namespace MMORPG {
namespace {
std::atomic<int32_t> g_ServerState{ssCreated};
}

int32_t GetServerState() { return g_ServerState.load(std::memory_order_relaxed); }
void SetServerState(int32_t state) { g_ServerState.store(state, std::memory_order_relaxed); }

}  // namespace MMORPG
