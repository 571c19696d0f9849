/*
 * Listens on loopback and, on one accepted connection at a time, sends the same request at a fixed
 * interval and counts the matching replies. Run accepts and AskAndRead serves the connection until
 * the peer closes it, a send fails or a stop is asked for; after a lost connection Run accepts the
 * next.
 */
#include "StatusAsker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "packet/VoPackageDispatcher.h"
#include "packet/tagPackHead.h"
#include "sim/SimPacket.h"

namespace bench {

namespace {
// A (6, 1) request as the status server frames it.
std::vector<uint8_t> BaseInfoRequest() {
    const uint8_t body[] = {6, 1};
    std::vector<uint8_t> frame;
    MMORPG::sim::AppendFrame(frame, MMORPG::MakeHead(0, 13, 13), body);
    return frame;
}
}  // namespace

StatusAsker::StatusAsker() {
    m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname reads it back. If a
    // step fails, m_Port keeps its initial value.
    socklen_t len = sizeof addr;
    if (::bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(m_Listen, 4) == 0 &&
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_Port = ntohs(addr.sin_port);
    m_Thread = std::thread([this] { Run(); });
}

StatusAsker::~StatusAsker() {
    m_Stop.store(true);
    // Joined before the close, so the thread never polls a descriptor that is closed or already
    // reused.
    m_Thread.join();
    ::close(m_Listen);
}

void StatusAsker::Run() {
    while (!m_Stop.load()) {
        pollfd p{m_Listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(m_Listen, nullptr, nullptr);
        if (fd < 0) continue;
        AskAndRead(fd);
        ::close(fd);
    }
}

void StatusAsker::AskAndRead(int fd) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t> request = BaseInfoRequest();
    // A new cutter for each connection: half a frame left from the last one cannot spoil the next.
    MMORPG::VoPackageDispatcher reader;
    reader.SetPackCallback([this](const uint8_t* payload, size_t length) {
        // The length test guarantees two bytes behind the head before bytes 9 and 10 are compared.
        if (length > sizeof(MMORPG::tagPackHead) + 1 && payload[9] == 5 && payload[10] == 1) ++m_Replies;
    });
    char buffer[65536];
    auto next = Clock::now();
    while (!m_Stop.load()) {
        if (Clock::now() >= next) {
            // A partial send ends the connection too, since the next request would land inside the
            // unfinished frame.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
            // Counted from the planned time, not from now, so a late request does not push back
            // those after it.
            next += std::chrono::milliseconds(kAskIntervalMs);
        }
        pollfd p{fd, POLLIN, 0};
        // The short wait lets the loop return to the schedule and the stop flag when no reply
        // comes.
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        reader.PushData(buffer, static_cast<size_t>(n));
    }
}

}  // namespace bench
