// Ports handed to a server and a cluster started side by side.
#include "sim/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace MMORPG::sim {
namespace {

// Two listeners told their ports one after the other once got the same one
// (the system may hand a just-freed port out again at once).
TEST(LoopbackPorts, FreePortNeverRepeatsOneOfItsLast64) {
    std::vector<uint16_t> given;
    for (int i = 0; i < 500; ++i) {
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        const auto window = given.end() - std::min<std::ptrdiff_t>(63, static_cast<std::ptrdiff_t>(given.size()));
        EXPECT_EQ(std::find(window, given.end(), port), given.end()) << "port " << port << " at call " << i;
        given.push_back(port);
    }
}

}  // namespace
}  // namespace MMORPG::sim
