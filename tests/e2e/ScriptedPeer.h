#pragma once
// A RunGate or map server the test speaks for byte by byte: one framed
// loopback connection to the route server, served on an io_context thread of
// its own. Every packet it receives is kept, in order, for the test to wait on.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "e2e/WaitUntil.h"
#include "packet/PacketTypes.h"
#include "sim/SimConnection.h"

namespace MMORPG {

class ScriptedPeer {
public:
    using Match = std::function<bool(const sim::SimPacket&)>;

    // `serverType` is stamped as SrcServerType on everything it sends.
    explicit ScriptedPeer(uint8_t serverType) : m_ServerType(serverType) {
        m_Thread = std::thread([this] { m_Io.run(); });
    }
    ~ScriptedPeer() {
        Close();
        asio::post(m_Io, [this] { m_Work.reset(); });
        m_Thread.join();
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Connects to the route server's listener on `port`, retrying while it is
    // not yet open, for up to `timeoutMs`.
    bool Connect(uint16_t port, int timeoutMs) {
        const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        auto socket = std::make_shared<asio::ip::tcp::socket>(m_Io);
        const bool connected = WaitUntil(
            [&] {
                asio::error_code ec;
                if (socket->is_open()) socket->close(ec);
                socket->connect(at, ec);
                return !ec;
            },
            timeoutMs);
        if (!connected) return false;
        asio::post(m_Io, [this, socket] {
            m_Conn = std::make_shared<sim::SimConnection>(std::move(*socket), m_Counters, &m_Log);
            m_Conn->Start([](const sim::SimPacket&) {}, [this] { m_PeerClosed = true; });
        });
        return true;
    }

    void Send(uint8_t type, uint32_t sessionID, uint16_t playerIndex, std::vector<uint8_t> body) {
        const tagPackHead head = MakeHead(type, m_ServerType, stBalanceServer, sessionID, playerIndex);
        asio::post(m_Io, [this, head, body = std::move(body)] {
            if (m_Conn) m_Conn->Send(head, body);
        });
    }

    // Closes the connection from this side (the route server sees the peer go).
    void Close() {
        asio::post(m_Io, [this] {
            if (m_Conn) m_Conn->Close();
            m_Conn.reset();
        });
    }

    // The route server closed the connection.
    bool WaitPeerClosed(int timeoutMs) const { return WaitUntil([this] { return m_PeerClosed.load(); }, timeoutMs); }

    // How many packets were received so far: a mark to wait from.
    size_t Mark() const { return m_Log.Snapshot().size(); }
    // The first packet received at or after `from` that `match` accepts.
    std::optional<sim::SimPacket> WaitFor(const Match& match, size_t from, std::chrono::milliseconds timeout) const {
        std::optional<sim::SimPacket> found;
        m_Log.WaitUntil(
            [&](const std::vector<sim::SimPacket>& packets) {
                for (size_t i = from; i < packets.size(); ++i)
                    if (match(packets[i])) {
                        found = packets[i];
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    // Every packet received at or after `from` that `match` accepts.
    std::vector<sim::SimPacket> Received(const Match& match, size_t from = 0) const {
        const std::vector<sim::SimPacket> all = m_Log.Snapshot();
        std::vector<sim::SimPacket> out;
        for (size_t i = from; i < all.size(); ++i)
            if (match(all[i])) out.push_back(all[i]);
        return out;
    }
    // Broken frames received.
    uint64_t Errors() const { return m_Counters.Get().errors; }

private:
    const uint8_t m_ServerType;
    asio::io_context m_Io;
    asio::executor_work_guard<asio::io_context::executor_type> m_Work = asio::make_work_guard(m_Io);
    std::shared_ptr<sim::SimConnection> m_Conn;
    sim::SimCounters m_Counters;
    sim::SimPacketLog m_Log;
    std::atomic<bool> m_PeerClosed{false};
    std::thread m_Thread;
};

}  // namespace MMORPG
