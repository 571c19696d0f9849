/*
 * Holds the installed look-up in one atomic pointer, loaded once per search so that the null test
 * and the call agree.
 */
#include "net/IPackRecorder.h"

#include <atomic>

namespace MMORPG {

namespace {
std::atomic<PackRecorderFinder> g_Finder{nullptr};
}

void SetPackRecorderFinder(PackRecorderFinder finder) { g_Finder.store(finder, std::memory_order_release); }

IPackRecorder* FindPackRecorder(int id) {
    const PackRecorderFinder finder = g_Finder.load(std::memory_order_acquire);
    return finder ? finder(id) : nullptr;
}

}  // namespace MMORPG
