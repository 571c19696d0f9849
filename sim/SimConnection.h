#pragma once
// One framed TCP stream of a simulated peer, on the cluster's io_context
// thread. Received frames are cut by the server's own dispatcher; frames to
// send are coalesced into one buffer per write.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <asio.hpp>

#include "packet/VoPackageDispatcher.h"
#include "sim/SimCounters.h"
#include "sim/SimPacketLog.h"
#include "sim/SimPeer.h"

namespace MMORPG::sim {

class SimConnection : public std::enable_shared_from_this<SimConnection> {
public:
    using PacketHandler = std::function<void(const SimPacket&)>;
    using CloseHandler = std::function<void()>;

    // `log` may be null; `counters` must outlive every handler of the connection.
    SimConnection(asio::ip::tcp::socket socket, SimCounters& counters, SimPacketLog* log);
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    // Starts reading. `onClosed` runs once when the peer closes the stream or
    // it breaks, never after Close().
    void Start(PacketHandler onPacket, CloseHandler onClosed);
    void Send(const tagPackHead& head, std::span<const uint8_t> body);
    void Close();
    // Closes once every queued frame is written, as a process that sends its
    // last words and dies would; `onClosed` runs then.
    void CloseAfterSend();
    bool IsOpen() const { return m_Open; }
    // Stops reading for `span`, and with `writesToo` writing as well, as a peer
    // that hangs would; what it sends meanwhile waits in its queue.
    void Hold(std::chrono::milliseconds span, bool writesToo);
    // Bytes that are no frame of ours, for the fault campaign.
    void SendRaw(std::span<const uint8_t> bytes);

private:
    void OnPayload(const uint8_t* payload, size_t length);
    void Read();
    void Write();
    void Fail();

    asio::ip::tcp::socket m_Socket;
    SimCounters& m_Counters;
    SimPacketLog* m_Log;
    VoPackageDispatcher m_Reader;
    std::array<uint8_t, 65536> m_ReadBuffer{};
    std::vector<uint8_t> m_Queued;   // frames waiting for the next write
    std::vector<uint8_t> m_Writing;  // the buffer of the write under way
    bool m_WriteActive = false;
    bool m_Open = true;
    bool m_CloseWhenSent = false;
    asio::steady_timer m_HoldTimer;
    bool m_ReadHeld = false;
    bool m_WriteHeld = false;
    bool m_ReadParked = false;  // a read was due while reads were held
    PacketHandler m_OnPacket;
    CloseHandler m_OnClosed;
};

}  // namespace MMORPG::sim
