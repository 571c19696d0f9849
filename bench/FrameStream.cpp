/*
 * Turns a socket into a stream of packets. Outgoing frames collect in m_Out until Flush sends
 * them; incoming bytes go from Next into the cutter, whose callback OnPayload fills m_Ready, and
 * Next hands those packets out in order. The object owns the descriptor and closes it.
 */
#include "FrameStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

using namespace MMORPG;

FrameStream::FrameStream(int fd) : m_Fd(fd) { m_Cutter.SetPackCallback([this](const uint8_t* payload, size_t length) { OnPayload(payload, length); }); }

FrameStream::~FrameStream() {
    if (m_Fd >= 0) ::close(m_Fd);
}

void FrameStream::Queue(uint8_t type, uint8_t src, uint8_t dest, uint32_t sessionID, uint16_t playerIndex, std::span<const uint8_t> body) {
    sim::AppendFrame(m_Out, MakeHead(type, src, dest, sessionID, playerIndex), body);
}

bool FrameStream::Flush() {
    size_t done = 0;
    while (done < m_Out.size()) {
        const ssize_t n = ::send(m_Fd, m_Out.data() + done, m_Out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool all = done == m_Out.size();
    // Whatever a failed send left over is dropped too, so after a false return those frames are
    // not sent by a later Flush.
    m_Out.clear();
    return all;
}

std::optional<sim::SimPacket> FrameStream::Next(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_Ready.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return std::nullopt;
        pollfd p{m_Fd, POLLIN, 0};
        // The cast rounds 0.4 ms down to 0; adding 1 makes poll sleep instead of spinning. A
        // timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        const ssize_t n = ::recv(m_Fd, m_In.data(), m_In.size(), 0);
        if (n <= 0) return std::nullopt;
        // One read may complete several packets or none; with none, the loop reads on.
        m_Cutter.PushData(m_In.data(), static_cast<size_t>(n));
    }
    sim::SimPacket packet = std::move(m_Ready.front());
    m_Ready.pop_front();
    return packet;
}

void FrameStream::OnPayload(const uint8_t* payload, size_t length) {
    const auto view = sim::SplitPayload(payload, length);
    if (!view) return;
    m_Ready.push_back({view->head, {view->body.begin(), view->body.end()}});
}

}  // namespace bench
