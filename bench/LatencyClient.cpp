/*
 * Plays one client over a single stream on the caller's thread. LogIn or MakeUpSession has to set
 * the session and slot first, AwaitGreeting then waits for the map server, and RoundTrip sends a
 * packet and times its answer. Each of these waits runs through Await, which drops the packets its
 * matcher turns down.
 */
#include "LatencyClient.h"

#include <cstring>
#include <vector>

#include "BenchLoopback.h"
#include "packet/PacketTypes.h"
#include "records/RunGateRecords.h"
#include "sim/SimPacket.h"

namespace bench {

using namespace MMORPG;

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint16_t kIndexInRunGate = 0;

uint64_t NowNs() { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()); }

uint64_t ReadU64(std::span<const uint8_t> body, size_t at) {
    // The low half comes first, as RoundTrip writes it; a body too short for eight bytes gives 0.
    return body.size() < at + 8 ? 0 : uint64_t{sim::ReadU32(body, at)} | uint64_t{sim::ReadU32(body, at + 4)} << 32;
}
}  // namespace

LatencyClient::LatencyClient(uint16_t port) : m_Stream(ConnectLoopback(port)) {}

bool LatencyClient::LogIn() {
    tagRunGateToGameServerPlayerLoginReq req;
    req.IndexInRunGate = kIndexInRunGate;
    std::memcpy(req.IP, "10.2.0.1", 8);
    if (!m_Stream.Send(atPlayerLogin, stRunGate, stBalanceServer, 0, kIndexInRunGate, sim::Encode(req))) return false;
    return Await([&](const sim::SimPacket& p) {
        if (p.head.Type != atPlayerLogin || p.body.size() != 4) return false;
        // The session is taken from the head and the slot from the four-byte body, cut to 16 bits;
        // RoundTrip puts both in the head of what it sends.
        m_Session = p.head.SessionID;
        m_Pool = static_cast<uint16_t>(sim::ReadU32(p.body, 0));
        return true;
    });
}

void LatencyClient::MakeUpSession(uint32_t sessionID, uint16_t pool) {
    m_Session = sessionID;
    m_Pool = pool;
}

bool LatencyClient::AwaitGreeting() {
    return Await([](const sim::SimPacket& p) {
        return p.head.Type == atNormal && p.body.size() >= 2 && p.body[0] == sim::client::kWelcomeCmd && p.body[1] == sim::client::kWelcomeSub;
    });
}

std::optional<uint64_t> LatencyClient::RoundTrip(const Path& path) {
    const uint32_t seq = ++m_Seq;
    const uint64_t sent = NowNs();
    // The sequence lies at offset 2, the timestamp's low half at 6 and its high half at 10, 14
    // bytes in all; the matcher below reads at these offsets.
    std::vector<uint8_t> body = sim::BodyWriter().Byte(path.cmd).Byte(path.sub).DWord(seq).DWord(static_cast<uint32_t>(sent)).DWord(static_cast<uint32_t>(sent >> 32)).Take();
    if (!m_Stream.Send(atNormal, stRunGate, stBalanceServer, m_Session, m_Pool, body)) return std::nullopt;
    uint64_t arrived = 0;
    const bool answered = Await([&](const sim::SimPacket& p) {
        if (p.head.Type != atNormal || p.body.size() < 6 || p.body[0] != path.answerCmd || p.body[1] != path.answerSub) return false;
        // An answer to another session or an earlier packet, such as one that came after its wait
        // had ended, counts as an error, and the wait for the right one goes on.
        if (p.head.SessionID != m_Session || sim::ReadU32(p.body, 2) != seq) {
            ++m_Errors;
            return false;
        }
        // The clock is read before the timestamp is checked, which keeps the check out of the
        // measured time. A wrong timestamp is counted, but the trip still yields a figure.
        arrived = NowNs();
        // The echo brings the timestamp back; the game server's answer carries only the sequence.
        if (p.body.size() >= 14 && ReadU64(p.body, 6) != sent) ++m_Errors;
        return true;
    });
    if (!answered) return std::nullopt;
    return arrived - sent;
}

template <class Match>
bool LatencyClient::Await(Match match) {
    // One deadline covers the whole wait, so packets that do not match cannot prolong it.
    const auto deadline = Clock::now() + kAnswerWait;
    while (Clock::now() < deadline) {
        auto packet = m_Stream.Next(deadline - Clock::now());
        if (!packet) return false;
        if (match(*packet)) return true;
    }
    return false;
}

}  // namespace bench
