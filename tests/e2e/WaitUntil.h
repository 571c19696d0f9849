#pragma once
// The end-to-end tests' bounded wait on what another process or thread does.
#include <chrono>
#include <functional>
#include <thread>

namespace MMORPG {

// Polls `done` every 10 ms for up to `timeoutMs`; true as soon as it holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace MMORPG
