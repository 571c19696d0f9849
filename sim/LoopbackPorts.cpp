#include "sim/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace MMORPG::sim {
namespace {

// A socket bound to a port the system picked on loopback, and the port.
int BindLoopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *port = 0;
        return fd;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// The system may hand the same free port to two binds one after the other;
// two listeners told their ports in a row must not get the same one, so the
// ports given out lately are not given again.
uint16_t FreePort() {
    static std::mutex mutex;
    static std::array<uint16_t, 64> recent{};
    static size_t next = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    uint16_t port = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = BindLoopback(&port);
        if (fd >= 0) ::close(fd);
        if (port == 0 || std::find(recent.begin(), recent.end(), port) == recent.end()) break;
    }
    recent[next++ % recent.size()] = port;
    return port;
}

RefusingPort::RefusingPort() : m_Fd(BindLoopback(&m_Port)) {}

RefusingPort::~RefusingPort() {
    if (m_Fd >= 0) ::close(m_Fd);
}

}  // namespace MMORPG::sim
