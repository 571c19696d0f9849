#pragma once
// A RunGate connection the benchmark writes client packets on itself, as
// many as it likes in one write: what the routing benchmarks load the server
// with, and the baseline relays with the very same bytes.
#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "packet/PacketTypes.h"
#include "packet/tagPackHead.h"
#include "packet/VoPackageDispatcher.h"

namespace bench {

// Speaks the sim's RunGate protocol for `clients` clients: logs them in once,
// then writes their game server packets (9, 1, sequence) or map server
// packets (2, 1, sequence), round robin over the clients. Counts the map
// servers' greetings and answers (3, 2, sequence, SessionID) and checks that
// each client gets its own answers, all and in order. For the relays the same
// packets are written under made-up sessions.
class BlastingRunGate {
public:
    BlastingRunGate(uint16_t port, int clients);
    ~BlastingRunGate();
    BlastingRunGate(const BlastingRunGate&) = delete;
    BlastingRunGate& operator=(const BlastingRunGate&) = delete;

    bool Connected() const { return m_Fd >= 0; }

    // Announces every client and announces again those refused, until each has
    // its session and slot.
    bool Register();
    // The relays have no login: client i gets session kFirstSession + i and
    // slot i, as the login server and the route server would give them.
    void MakeUpSessions();
    static constexpr uint32_t kFirstSession = 0x10001;

    // The next `count` packets, one per client in turn, for the game server
    // (for the map server with `toMap`), each client's sequence going on from
    // its last packet. `carrySession`: map packets carry the client's
    // SessionID after the sequence, so that a map server echoing the packet
    // back answers as the sim's map servers do.
    std::vector<uint8_t> NextPackets(int64_t count, uint8_t src, uint8_t dest, bool toMap, bool carrySession = false);
    // Writes it all; false when the connection failed. One writer at a time.
    bool Write(const std::vector<uint8_t>& bytes);

    // Clients their map server greeted: in the world, they may play.
    int Greeted() const;
    uint64_t MapAnswers() const { return m_MapAnswers.load(); }
    // Map server answers for another client, or not the one due next.
    uint64_t AnswerErrors() const { return m_AnswerErrors.load(); }

private:
    enum : int { kIdle, kAnnounced, kRegistered, kRefused };
    struct Client {
        std::atomic<int> state{kIdle};
        uint32_t sessionID = 0;  // written by the reader before state becomes kRegistered
        uint16_t poolIndex = 0;
        uint32_t gameSeq = 0;  // the writer's
        uint32_t mapSeq = 0;
        std::atomic<bool> greeted{false};  // the reader's, like the rest below
        uint32_t nextMapAnswer = 1;
    };

    void Announce(int index, std::vector<uint8_t>& frames);
    int Answered() const;
    void ReadLoop();
    void OnPayload(const uint8_t* payload, size_t length);
    void OnPacket(const MMORPG::tagPackHead& head, std::span<const uint8_t> body);
    void OnClientMessage(Client& c, std::span<const uint8_t> body);

    const int m_Fd;
    std::vector<Client> m_Clients;
    size_t m_NextClient = 0;  // the writer's: whose packet comes next
    std::atomic<uint64_t> m_MapAnswers{0};
    std::atomic<uint64_t> m_AnswerErrors{0};
    MMORPG::VoPackageDispatcher m_Reader;
    std::thread m_Thread;
};

}  // namespace bench
