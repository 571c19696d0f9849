#pragma once
// A fake center gate for the outbound link tests: a loopback listener on a
// free port that accepts one connection at a time, writes and reads frames,
// drops the connection and goes away or comes back on the same port. Every
// wait is bounded, so a fault fails a test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "packet/VoPackageDispatcher.h"

namespace MMORPG {

class FakeCenterGate {
public:
    FakeCenterGate() {
        Listen(0);
        m_Reader.SetPackCallback([this](const uint8_t* payload, size_t length) {
            m_Payloads.emplace_back(payload, payload + length);
        });
    }
    ~FakeCenterGate() {
        CloseConnection();
        StopListening();
    }
    FakeCenterGate(const FakeCenterGate&) = delete;
    FakeCenterGate& operator=(const FakeCenterGate&) = delete;

    uint16_t Port() const { return m_Port; }

    // Listens again on the same port (or a free one the first time).
    bool Listen(uint16_t port) {
        m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = Loopback(port);
        if (::bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_Listen, 16) != 0) return false;
        socklen_t len = sizeof addr;
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        return true;
    }
    bool Listen() { return Listen(m_Port); }

    void StopListening() {
        if (m_Listen >= 0) ::close(m_Listen);
        m_Listen = -1;
    }

    // Accepts the next connection, replacing the current one; false when none
    // arrives within `timeoutMs`.
    bool Accept(int timeoutMs = 5000) {
        pollfd p{m_Listen, POLLIN, 0};
        if (m_Listen < 0 || ::poll(&p, 1, timeoutMs) <= 0) return false;
        const int fd = ::accept(m_Listen, nullptr, nullptr);
        if (fd < 0) return false;
        CloseConnection();
        m_Conn = fd;
        const int one = 1;
        ::setsockopt(m_Conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_Reader.ClearBuffer();
        m_Payloads.clear();
        return true;
    }

    void CloseConnection() {
        if (m_Conn >= 0) ::close(m_Conn);
        m_Conn = -1;
    }

    bool Write(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            const ssize_t r = ::send(m_Conn, p, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    // Reads until `count` payloads arrived on the current connection (since
    // Accept) or `timeoutMs` passed; returns them all.
    const std::vector<std::vector<uint8_t>>& ReadPayloads(size_t count, int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<uint8_t> buffer(65536);
        while (m_Payloads.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_Conn, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(m_Conn, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            m_Reader.PushData(buffer.data(), static_cast<size_t>(n));
        }
        return m_Payloads;
    }

    // True once the link closed its end (bytes before that are discarded).
    bool WaitPeerClosed(int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_Conn, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            if (::recv(m_Conn, buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }

private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

    int m_Listen = -1;
    int m_Conn = -1;
    uint16_t m_Port = 0;
    VoPackageDispatcher m_Reader;
    std::vector<std::vector<uint8_t>> m_Payloads;
};

}  // namespace MMORPG
