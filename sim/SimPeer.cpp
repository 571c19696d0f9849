/*
 * Counts a failed check by kind and prints it to stderr only when Failed returns true, with any
 * detail in parentheses.
 */
#include "sim/SimPeer.h"

#include <cstdio>

namespace MMORPG::sim {

void SimPeer::CheckFailed(SimCheckKind kind, const std::string& detail) {
    if (!m_Counters.Failed(kind)) return;
    const std::string what = detail.empty() ? std::string(kind.text) : std::string(kind.text) + " (" + detail + ")";
    std::fprintf(stderr, "routesim: %s: check failed: %s\n", m_Name.c_str(), what.c_str());
}

}  // namespace MMORPG::sim
