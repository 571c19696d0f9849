/*
 * Plays many clients over one blocking socket: the caller's thread builds and writes frames while
 * a reader thread cuts up what comes back and updates the clients. The two meet in each client's
 * atomic state, which moves from announced to registered or refused. Sessions come either from
 * Register or from MakeUpSessions, and one of them must run before packets are built. Answers are
 * then checked against the client's session and its own running sequence.
 */
#include "BlastingRunGate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BenchLoopback.h"
#include "ClusterRig.h"
#include "records/RunGateRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimPacket.h"

namespace bench {

using namespace MMORPG;

// m_Clients gets its final size here, before the reader starts, so both threads can use its
// elements without a lock on the vector. Without a connection no thread is started.
BlastingRunGate::BlastingRunGate(uint16_t port, int clients) : m_Fd(ConnectLoopback(port)), m_Clients(static_cast<size_t>(clients)) {
    m_Reader.SetPackCallback([this](const uint8_t* payload, size_t length) { OnPayload(payload, length); });
    if (m_Fd >= 0) m_Thread = std::thread([this] { ReadLoop(); });
}

BlastingRunGate::~BlastingRunGate() {
    // The shutdown wakes the reader out of its blocking recv. The descriptor is closed only after
    // the join, so its number cannot be reused while the reader still holds it.
    if (m_Fd >= 0) ::shutdown(m_Fd, SHUT_RDWR);
    if (m_Thread.joinable()) m_Thread.join();
    if (m_Fd >= 0) ::close(m_Fd);
}

// Each round announces just the clients still without a session: if 20 of 1500 were refused, the
// next round sends 20 frames. A wait that times out is no failure, as the unanswered are announced
// again.
bool BlastingRunGate::Register() {
    const int clients = static_cast<int>(m_Clients.size());
    for (int round = 0; round < 10; ++round) {
        std::vector<uint8_t> frames;
        for (int i = 0; i < clients; ++i)
            if (m_Clients[i].state.load() != kRegistered) Announce(i, frames);
        if (frames.empty()) return true;
        if (!Write(frames)) return false;
        WaitUntil([&] { return Answered() == clients; }, 10s);
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Run it before the relay logs the players in: greetings that reach a client not yet registered
// are ignored.
void BlastingRunGate::MakeUpSessions() {
    for (size_t i = 0; i < m_Clients.size(); ++i) {
        m_Clients[i].sessionID = kFirstSession + static_cast<uint32_t>(i);
        m_Clients[i].poolIndex = static_cast<uint16_t>(i);
        m_Clients[i].state = kRegistered;
    }
}

std::vector<uint8_t> BlastingRunGate::NextPackets(int64_t count, uint8_t src, uint8_t dest, bool toMap, bool carrySession) {
    std::vector<uint8_t> frames;
    frames.reserve(static_cast<size_t>(count) * (sizeof(tagPackHead) + 16));
    const uint8_t cmd = toMap ? sim::client::kMapCmd : sim::client::kGameCmd;
    const uint8_t sub = toMap ? sim::client::kMapSub : sim::client::kGameSub;
    for (int64_t i = 0; i < count; ++i) {
        Client& c = m_Clients[m_NextClient];
        // The turn carries over between calls, so batches need not be a multiple of the client
        // count.
        m_NextClient = (m_NextClient + 1) % m_Clients.size();
        uint32_t& seq = toMap ? c.mapSeq : c.gameSeq;
        sim::BodyWriter body;
        // The sequence is raised before it is written, so a client's first packet carries 1, the
        // value nextMapAnswer starts from.
        body.Byte(cmd).Byte(sub).DWord(++seq);
        if (toMap && carrySession) body.DWord(c.sessionID);
        sim::AppendFrame(frames, MakeHead(atNormal, src, dest, c.sessionID, c.poolIndex), body.Take());
    }
    return frames;
}

bool BlastingRunGate::Write(const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int BlastingRunGate::Greeted() const {
    int n = 0;
    for (const Client& c : m_Clients) n += c.greeted.load() ? 1 : 0;
    return n;
}

void BlastingRunGate::Announce(int index, std::vector<uint8_t>& frames) {
    tagRunGateToGameServerPlayerLoginReq req;
    req.IndexInRunGate = index;
    // Gives each client its own address: index 1499 ends in 5 and 250.
    const std::string ip = "10.2." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
    std::memcpy(req.IP, ip.data(), ip.size());
    // Set before the frame is written, since OnPacket drops answers to clients that are not
    // announced.
    m_Clients[index].state = kAnnounced;
    sim::AppendFrame(frames, MakeHead(atPlayerLogin, stRunGate, stBalanceServer, 0, static_cast<uint16_t>(index)),
                     sim::Encode(req));
}

int BlastingRunGate::Answered() const {
    int n = 0;
    for (const Client& c : m_Clients) n += c.state.load() == kRegistered || c.state.load() == kRefused;
    return n;
}

void BlastingRunGate::ReadLoop() {
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::recv(m_Fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        m_Reader.PushData(buffer.data(), static_cast<size_t>(n));
    }
}

void BlastingRunGate::OnPayload(const uint8_t* payload, size_t length) {
    if (const auto view = sim::SplitPayload(payload, length)) OnPacket(view->head, view->body);
}

// The answer to an announce names the session and the slot; a kick without a
// session refuses the login.
void BlastingRunGate::OnPacket(const tagPackHead& head, std::span<const uint8_t> body) {
    if (head.PlayerIndex >= m_Clients.size()) return;
    Client& c = m_Clients[head.PlayerIndex];
    if (head.Type == atNormal) return OnClientMessage(c, body);
    if (c.state.load() != kAnnounced) return;
    if (head.Type == atPlayerLogin && body.size() == 4) {
        c.sessionID = head.SessionID;
        c.poolIndex = static_cast<uint16_t>(sim::ReadU32(body, 0));
        // Stored last: a writer that sees kRegistered also sees the session and slot written
        // above.
        c.state = kRegistered;
    } else if (head.Type == atKickOutPlayer && head.SessionID == 0) {
        c.state = kRefused;
    }
}

// The map server's greeting and its answers; keep-alives and notices are not
// answered (a run is over long before the server's inactivity check).
void BlastingRunGate::OnClientMessage(Client& c, std::span<const uint8_t> body) {
    if (c.state.load() != kRegistered || body.size() < 2 || body[0] != sim::client::kWelcomeCmd) return;
    if (body[1] == sim::client::kWelcomeSub) {
        c.greeted = true;
    } else if (body[1] == sim::client::kMapAnswerSub) {
        const uint32_t seq = sim::ReadU32(body, 2);
        if (body.size() < 10 || sim::ReadU32(body, 6) != c.sessionID || seq != c.nextMapAnswer) ++m_AnswerErrors;
        // Goes on from what arrived, so a gap counts once: if 7 comes when 5 is due, that is one
        // error and 8 is due next.
        c.nextMapAnswer = seq + 1;
        m_MapAnswers.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace bench
