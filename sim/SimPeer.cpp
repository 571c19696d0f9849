#include "sim/SimPeer.h"

#include <algorithm>
#include <cstdio>

namespace MMORPG::sim {

namespace {
// Some failures name their figures (sequence numbers, sizes), so a long run
// with a fault could make a new kind of nearly every one: past this many, the
// failures are only counted.
constexpr size_t kKindsReported = 64;
}  // namespace

void SimPeer::CheckFailed(const std::string& what) {
    m_Counters.Error();
    if (m_Reported.size() >= kKindsReported) return;
    if (std::find(m_Reported.begin(), m_Reported.end(), what) != m_Reported.end()) return;
    m_Reported.push_back(what);
    std::fprintf(stderr, "routesim: %s: check failed: %s\n", m_Name.c_str(), what.c_str());
    if (m_Reported.size() == kKindsReported)
        std::fprintf(stderr, "routesim: %s: further failed checks are only counted\n", m_Name.c_str());
}

}  // namespace MMORPG::sim
