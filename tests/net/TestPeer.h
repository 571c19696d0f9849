#pragma once
// A blocking loopback client for engine tests. Every call is bounded: reads and
// writes time out after a few seconds instead of hanging a test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace MMORPG {

class TestPeer {
public:
    // Connects to 127.0.0.1:port; a receive buffer size > 0 is set before connecting
    // (a small one makes a peer that stops reading stall the sender early).
    explicit TestPeer(uint16_t port, int recvBuf = 0) {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (recvBuf > 0) ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &recvBuf, sizeof recvBuf);
        timeval tv{5, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Connected = ::connect(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TestPeer() { Close(); }
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool Connected() const { return m_Connected; }

    // Writes everything; false on an error or a time-out.
    bool Write(const void* data, size_t n) {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t r = ::send(m_Fd, p, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }

    // Reads exactly n bytes; fewer when the connection ends or a read times out.
    std::string Read(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(m_Fd, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

    // Reads and discards until the connection ends: true when it ended (closed or
    // reset), false when a read timed out first. `bytes` gets the count discarded.
    bool ReadUntilEnd(size_t* bytes = nullptr) {
        char buf[65536];
        size_t total = 0;
        for (;;) {
            const ssize_t r = ::recv(m_Fd, buf, sizeof buf, 0);
            if (r > 0) {
                total += static_cast<size_t>(r);
                continue;
            }
            if (bytes) *bytes = total;
            return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        linger hard{1, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

    void Close() {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

private:
    int m_Fd = -1;
    bool m_Connected = false;
};

}  // namespace MMORPG
