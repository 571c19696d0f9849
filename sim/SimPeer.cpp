#include "sim/SimPeer.h"

#include <algorithm>
#include <cstdio>

namespace MMORPG::sim {

void SimPeer::CheckFailed(const std::string& what) {
    m_Counters.Error();
    if (std::find(m_Reported.begin(), m_Reported.end(), what) != m_Reported.end()) return;
    m_Reported.push_back(what);
    std::fprintf(stderr, "routesim: %s: check failed: %s\n", m_Name.c_str(), what.c_str());
}

}  // namespace MMORPG::sim
