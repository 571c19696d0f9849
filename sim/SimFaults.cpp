/*
 * Plays one fault against the route server at a set second of the run and collects text lines on
 * what came of it. Start arms a timer for Play, which acts on the simulated peers according to the
 * fault's kind and hands later steps to After, so a fault unfolds as a chain of timers on the
 * io_context. Malformed input goes out through short-lived raw connections or is injected into the
 * center gate's link. Results meet in Note, under a lock.
 */
#include "sim/SimFaults.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "packet/IPackageDispatcher.h"

namespace MMORPG::sim {

namespace {

// Read in both directions, from name to kind and back. None has no entry, so SimFaultKindName
// falls through to "none" for it while ParseSimFaultKind does not accept that word.
constexpr std::array<std::pair<SimFaultKind, const char*>, 7> kKindNames{{
    {SimFaultKind::CenterGateFlap, "center-gate-flap"},
    {SimFaultKind::RunGateLost, "rungate-lost"},
    {SimFaultKind::MapKill, "map-kill"},
    {SimFaultKind::MapStall, "map-stall"},
    {SimFaultKind::MapFreeze, "map-freeze"},
    {SimFaultKind::RunGateFlood, "rungate-flood"},
    {SimFaultKind::Malformed, "malformed"},
}};

// A frame head of the links: the magic, then the payload's length (4 bytes, little-endian).
std::vector<uint8_t> Head(uint32_t payloadLength) {
    std::vector<uint8_t> h{static_cast<uint8_t>(kPackMagic & 0xFF), static_cast<uint8_t>(kPackMagic >> 8)};
    // For 1000, which is 0x3E8, this appends E8 03 00 00.
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(payloadLength >> (8 * i)));
    return h;
}

struct MalformedInput {
    const char* name;
    std::vector<uint8_t> bytes;
    bool cutOff;  // we close the connection right after sending
};

std::vector<uint8_t> Garbage(size_t n) {
    std::vector<uint8_t> bytes(n);
    // A fixed seed gives the same bytes in every run. It must not be 0, since the xor steps would
    // then yield only zeros.
    uint32_t x = 2463534242u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    bytes[0] = 0;  // never the magic
    return bytes;
}

// Garbage and a bad length: what the center gate's link is sent too.
std::vector<MalformedInput> StreamBreakers() {
    std::vector<MalformedInput> inputs;
    inputs.push_back({"garbage (4 KiB)", Garbage(4096), false});
    std::vector<uint8_t> badLength = Head(0xFFFFFFFFu);
    badLength.resize(badLength.size() + 64);
    inputs.push_back({"bad length field", std::move(badLength), false});
    return inputs;
}

// What a raw connection to a listener sends: the stream breakers, then a frame
// as large as framing takes and one cut off in the middle.
std::vector<MalformedInput> MalformedInputs() {
    std::vector<MalformedInput> inputs = StreamBreakers();
    // The largest frame the framing takes: its payload is no packet.
    std::vector<uint8_t> huge = Head(static_cast<uint32_t>(kMaxPackFrame - 6));
    // The 6 bytes of head count towards the limit, hence a payload length of kMaxPackFrame - 6 and
    // a total of exactly kMaxPackFrame.
    huge.resize(kMaxPackFrame);
    inputs.push_back({"frame of 100 MiB", std::move(huge), false});
    // Promises 1000 bytes and brings 500, so half the payload is still due when the connection
    // closes.
    std::vector<uint8_t> cut = Head(1000);
    cut.resize(cut.size() + 500);
    inputs.push_back({"closed in the middle of a frame", std::move(cut), true});
    return inputs;
}

// Connects, sends its bytes, and notes what the route server did with them.
class RawPeer : public std::enable_shared_from_this<RawPeer> {
public:
    using Note = std::function<void(std::string)>;
    RawPeer(asio::io_context& io, std::string label, MalformedInput input, Note note)
        : m_Socket(io), m_Timer(io), m_Label(std::move(label)), m_Input(std::move(input)), m_Note(std::move(note)) {}

    // The handlers' shared_ptrs keep the peer alive, so the caller may drop its own pointer right
    // away; the object goes when the last handler is done.
    void Start(const asio::ip::tcp::endpoint& target) {
        m_Socket.async_connect(target, [self = shared_from_this()](asio::error_code ec) {
            if (ec) return self->End("could not connect: " + ec.message());
            self->m_Began = std::chrono::steady_clock::now();
            asio::async_write(self->m_Socket, asio::buffer(self->m_Input.bytes),
                              [self](asio::error_code wec, size_t n) { self->OnSent(wec, n); });
        });
    }

private:
    void OnSent(asio::error_code ec, size_t written) {
        if (ec)
            return End("the server closed it while it was sent (" + std::to_string(written) + " of " +
                       std::to_string(m_Input.bytes.size()) + " bytes written)");
        if (m_Input.cutOff) return End("sent, closed by us in the middle of the frame");
        m_Timer.expires_after(kWait);
        m_Timer.async_wait([self = shared_from_this()](asio::error_code tec) {
            if (!tec) self->End("still open 10 s after it was sent; closed by us");
        });
        // A close by the server shows as a failed read, so whatever it sends is read and dropped
        // until then.
        ReadUntilClosed();
    }

    void ReadUntilClosed() {
        m_Socket.async_read_some(asio::buffer(m_Sink), [self = shared_from_this()](asio::error_code ec, size_t) {
            if (self->m_Ended) return;
            if (!ec) return self->ReadUntilClosed();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  self->m_Began);
            self->End("closed by the server " + std::to_string(ms.count()) + " ms after it began");
        });
    }

    void End(const std::string& outcome) {
        // The timer, the read and the write can each lead here, and the first outcome stands.
        // Closing the socket makes a pending read fail, and m_Ended keeps that from being noted as
        // a close by the server.
        if (m_Ended) return;
        m_Ended = true;
        m_Timer.cancel();
        asio::error_code ignored;
        m_Socket.close(ignored);
        m_Note(m_Label + ", " + m_Input.name + ": " + outcome);
    }

    static constexpr std::chrono::seconds kWait{10};
    asio::ip::tcp::socket m_Socket;
    asio::steady_timer m_Timer;
    std::string m_Label;
    MalformedInput m_Input;
    Note m_Note;
    std::array<uint8_t, 4096> m_Sink{};
    std::chrono::steady_clock::time_point m_Began{};
    bool m_Ended = false;
};

}  // namespace

std::optional<SimFaultKind> ParseSimFaultKind(const std::string& name) {
    for (const auto& [kind, text] : kKindNames)
        if (name == text) return kind;
    return std::nullopt;
}

const char* SimFaultKindName(SimFaultKind kind) {
    for (const auto& [k, text] : kKindNames)
        if (k == kind) return text;
    return "none";
}

std::vector<std::string> SimFaultKindNames() {
    std::vector<std::string> names;
    for (const auto& entry : kKindNames) names.emplace_back(entry.second);
    return names;
}

SimFaultPlayer::SimFaultPlayer(asio::io_context& io, SimFault fault, asio::ip::tcp::endpoint runGateListener,
                               asio::ip::tcp::endpoint mapServerListener, SimCenterGate& centerGate,
                               std::vector<SimMapServer*> mapServers, std::vector<SimRunGate*> runGates)
    : m_Io(io),
      m_Fault(fault),
      m_RunGateListener(std::move(runGateListener)),
      m_MapServerListener(std::move(mapServerListener)),
      m_CenterGate(centerGate),
      m_MapServers(std::move(mapServers)),
      m_RunGates(std::move(runGates)) {}

void SimFaultPlayer::Start() {
    if (m_Fault.kind != SimFaultKind::None) After(std::chrono::seconds(m_Fault.atSeconds), [this] { Play(); });
}

void SimFaultPlayer::Stop() {
    // Cancelled waits complete with an error, on which After's handler does not run the step.
    for (auto& timer : m_Timers) timer->cancel();
}

std::vector<std::string> SimFaultPlayer::Outcomes() const {
    const std::lock_guard lock(m_OutcomesLock);
    return m_Outcomes;
}

bool SimFaultPlayer::MapHungSince(uint32_t mapID, std::chrono::steady_clock::time_point since) const {
    // A hang counts if its end is at or after `since`, one still going on included: with an end at
    // second 80, 75 and 80 match and 81 does not.
    return std::any_of(m_Hangs.begin(), m_Hangs.end(), [&](const Hang& h) { return h.mapID == mapID && h.until >= since; });
}

void SimFaultPlayer::After(std::chrono::seconds delay, std::function<void()> step) {
    // The timer has to live on in m_Timers, because destroying it would cancel the wait. A step
    // may call After itself: the vector may then grow and move the pointers, but the timers stay
    // where they are.
    auto& timer = m_Timers.emplace_back(std::make_unique<asio::steady_timer>(m_Io, delay));
    timer->async_wait([step = std::move(step)](asio::error_code ec) {
        if (!ec) step();
    });
}

void SimFaultPlayer::Note(std::string line) {
    const std::lock_guard lock(m_OutcomesLock);
    m_Outcomes.push_back(std::move(line));
}

void SimFaultPlayer::Play() {
    const auto span = std::chrono::seconds(m_Fault.forSeconds);
    switch (m_Fault.kind) {
    case SimFaultKind::None: break;
    case SimFaultKind::CenterGateFlap:
        Note("the center gate drops the link every 5 s for " + std::to_string(m_Fault.forSeconds) + " s");
        // The first drop comes at once: 12 s give drops at 0, 5 and 10, and 10 s give 0 and 5.
        for (int at = 0; at < m_Fault.forSeconds; at += 5)
            After(std::chrono::seconds(at), [this] { m_CenterGate.DropLink(); });
        After(span, [this] { Note("center-gate links opened: " + std::to_string(m_CenterGate.LinksAccepted())); });
        break;
    case SimFaultKind::RunGateLost:
        // The last RunGate keeps its link, so with a single one nothing is dropped. Writing i + 1
        // also holds for an empty list, where size() - 1 would wrap.
        for (size_t i = 0; i + 1 < m_RunGates.size(); ++i) {
            Note(m_RunGates[i]->Name() + " lost its link with " + std::to_string(m_RunGates[i]->ClientsInWorld()) +
                 " clients in the world");
            m_RunGates[i]->DropLink();
        }
        break;
    case SimFaultKind::MapKill:
        // At most two map servers go, 5 s apart; the players moving are counted when each step
        // fires, not now.
        for (size_t i = 0; i < std::min<size_t>(2, m_MapServers.size()); ++i)
            After(std::chrono::seconds(5 * i), [this, i] {
                Note(m_MapServers[i]->Name() + " killed with " + std::to_string(m_MapServers[i]->PlayersMoving()) +
                     " of its players moving");
                m_MapServers[i]->Kill();
            });
        break;
    case SimFaultKind::MapStall:
    case SimFaultKind::MapFreeze: {
        const bool freeze = m_Fault.kind == SimFaultKind::MapFreeze;
        if (m_MapServers.empty()) break;
        Note(m_MapServers[0]->Name() + (freeze ? " stops reading and writing" : " stops reading its link") + " for " +
             std::to_string(m_Fault.forSeconds) + " s");
        m_MapServers[0]->Hang(span, freeze);
        const auto now = std::chrono::steady_clock::now();
        // MapHungSince asks by map, so the server's hang is entered once for each of its maps,
        // with the end already known.
        for (const SimMapSpec& map : m_MapServers[0]->Maps()) m_Hangs.push_back({map.mapID, now, now + span});
        break;
    }
    case SimFaultKind::RunGateFlood:
        if (m_RunGates.empty()) break;
        Note(m_RunGates[0]->Name() + " floods " + std::to_string(m_Fault.floodBytes >> 20) + " MiB of map packets");
        m_RunGates[0]->Flood(m_Fault.floodBytes);
        break;
    case SimFaultKind::Malformed: SendMalformed(); break;
    }
}

// One input after the other at each listener, then two on the center-gate link.
void SimFaultPlayer::SendMalformed() {
    // Four inputs per listener, 3 s apart, fall at 0 to 9 and 12 to 21; the two for the gate's
    // link follow at 24 and 29. A raw peer can wait 10 s, so several may be open at once.
    int at = 0;
    for (const auto& listener : {std::pair{"RunGate listener", m_RunGateListener},
                                 std::pair{"MapServer listener", m_MapServerListener}}) {
        for (MalformedInput& input : MalformedInputs()) {
            After(std::chrono::seconds(at), [this, label = listener.first, target = listener.second,
                                             input = std::move(input)]() mutable {
                std::make_shared<RawPeer>(m_Io, label, std::move(input), [this](std::string l) { Note(std::move(l)); })
                    ->Start(target);
            });
            at += 3;
        }
    }
    for (MalformedInput& input : StreamBreakers()) {  // the gate's link is not ours to cut or clog
        After(std::chrono::seconds(at), [this, input = std::move(input)]() mutable {
            const uint64_t before = m_CenterGate.LinksAccepted();
            m_CenterGate.InjectRaw(std::move(input.bytes));
            // The 4 s end before the next input, 5 s on, so new links are put down to the right
            // one: 3 links before and 4 after give 1, and 0 means none was opened.
            After(std::chrono::seconds(4), [this, before, name = std::string(input.name)] {
                Note("center-gate link, " + name + ": links the server opened in the 4 s after: " +
                     std::to_string(m_CenterGate.LinksAccepted() - before));
            });
        });
        at += 5;
    }
}

}  // namespace MMORPG::sim
