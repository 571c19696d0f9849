// Ports handed to a server and a cluster started side by side.
#include "sim/LoopbackPorts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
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

// A port of the ephemeral range may be taken by any outgoing connection
// before the listener binds it; the ports given out stay below that range.
TEST(LoopbackPorts, FreePortsLieBelowTheEphemeralRangeAndCanBeListenedOn) {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    if (!(range >> low) || low < 12000) GTEST_SKIP() << "no room below the ephemeral range here";
    for (int i = 0; i < 50; ++i) {
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        EXPECT_LT(port, low);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port " << port;
        EXPECT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
}

}  // namespace
}  // namespace MMORPG::sim
