#include "sim/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <random>

namespace MMORPG::sim {
namespace {

// A socket bound on loopback to `wanted` (0: a port the system picks), and the
// port it got (0 when the bind failed).
int BindLoopback(uint16_t wanted, uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(wanted);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *port = 0;
        return fd;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// The lowest port of the system's ephemeral range (the ports it gives to binds
// of port 0 and to outgoing connections), or 0 when it cannot be read.
uint16_t EphemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    return range >> low && low <= 65535 ? static_cast<uint16_t>(low) : 0;
}

bool Bindable(uint16_t port) {
    uint16_t got = 0;
    const int fd = BindLoopback(port, &got);
    if (fd >= 0) ::close(fd);
    return got == port;
}

}  // namespace

// A free port below the ephemeral range: one from that range, once closed,
// may become the local port of any outgoing connection on the machine before
// the listener it was meant for binds it (seen: a server that could not bind
// its map port for a minute while tests in parallel connected). Two listeners
// told their ports in a row must not get the same one either, so the ports
// given out lately are not given again. Falls back to a port the system picks.
uint16_t FreePort() {
    static std::mutex mutex;
    static std::array<uint16_t, 64> recent{};
    static size_t next = 0;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    const std::lock_guard<std::mutex> lock(mutex);
    const auto given = [&](uint16_t p) { return std::find(recent.begin(), recent.end(), p) != recent.end(); };
    constexpr uint16_t kLowest = 10000;
    const uint16_t high = EphemeralLow();
    uint16_t port = 0;
    for (int attempt = 0; high > kLowest + 1000 && attempt < 200 && port == 0; ++attempt) {
        const auto candidate = static_cast<uint16_t>(kLowest + random() % (high - kLowest));
        if (!given(candidate) && Bindable(candidate)) port = candidate;
    }
    for (int attempt = 0; port == 0 && attempt < 100; ++attempt) {
        uint16_t picked = 0;
        const int fd = BindLoopback(0, &picked);
        if (fd >= 0) ::close(fd);
        if (picked != 0 && !given(picked)) port = picked;
    }
    recent[next++ % recent.size()] = port;
    return port;
}

RefusingPort::RefusingPort() : m_Fd(BindLoopback(0, &m_Port)) {}

RefusingPort::~RefusingPort() {
    if (m_Fd >= 0) ::close(m_Fd);
}

}  // namespace MMORPG::sim
