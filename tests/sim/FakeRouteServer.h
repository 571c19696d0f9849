#pragma once
// The route server's side of one listener, for the simulator's own tests: a
// loopback acceptor on its own io_context thread that keeps what it receives
// and sends what the test hands it.
#include <memory>
#include <thread>

#include <asio.hpp>

#include "sim/SimConnection.h"

namespace MMORPG::sim {

class FakeRouteServer {
public:
    FakeRouteServer() : m_Acceptor(m_Io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        m_Acceptor.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            m_Conn = std::make_shared<SimConnection>(std::move(socket), m_Counters, &m_Received);
            m_Conn->Start([](const SimPacket&) {}, [] {});
        });
        m_Thread = std::thread([this] { m_Io.run(); });
    }
    ~FakeRouteServer() {
        asio::post(m_Io, [this] {
            if (m_Conn) m_Conn->Close();
            m_Acceptor.close();
            m_Work.reset();
        });
        m_Thread.join();
    }
    FakeRouteServer(const FakeRouteServer&) = delete;
    FakeRouteServer& operator=(const FakeRouteServer&) = delete;

    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }
    void Send(const tagPackHead& head, std::vector<uint8_t> body) {
        asio::post(m_Io, [this, head, body = std::move(body)] {
            if (m_Conn) m_Conn->Send(head, body);
        });
    }
    SimPacketLog& Received() { return m_Received; }
    // Waits for the n-th received packet (1-based) of `type`, and returns it.
    SimPacket WaitFor(uint8_t type, size_t n = 1) {
        const auto match = [type](const SimPacket& p) { return p.head.Type == type; };
        if (!m_Received.WaitForCount(match, n, std::chrono::seconds(5))) return {};
        size_t seen = 0;
        for (const SimPacket& p : m_Received.Snapshot())
            if (match(p) && ++seen == n) return p;
        return {};
    }

private:
    asio::io_context m_Io;
    asio::executor_work_guard<asio::io_context::executor_type> m_Work = asio::make_work_guard(m_Io);
    asio::ip::tcp::acceptor m_Acceptor;
    std::shared_ptr<SimConnection> m_Conn;
    SimCounters m_Counters;
    SimPacketLog m_Received;
    std::thread m_Thread;
};

// Runs simulated peers on an io_context thread of the test.
class PeerThread {
public:
    PeerThread() : m_Thread([this] { m_Io.run(); }) {}
    ~PeerThread() { Join(); }
    asio::io_context& Io() { return m_Io; }
    // Runs `f` on the peers' thread, then ends the thread.
    template <class F>
    void StopWith(F f) {
        asio::post(m_Io, [this, f] {
            f();
            m_Work.reset();
            m_Io.stop();
        });
        Join();
    }

private:
    void Join() {
        if (m_Thread.joinable()) {
            asio::post(m_Io, [this] { m_Io.stop(); });
            m_Thread.join();
        }
    }
    asio::io_context m_Io;
    asio::executor_work_guard<asio::io_context::executor_type> m_Work = asio::make_work_guard(m_Io);
    std::thread m_Thread;
};

}  // namespace MMORPG::sim
