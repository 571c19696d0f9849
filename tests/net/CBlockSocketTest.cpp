/*
 * Checks a blocking TCP client socket over real loopback connections: failed connects, a send and
 * receive round trip, the peer's close, and blocked calls that Close has to end. Each test makes
 * its own peer, either a FakeCenterGate that accepts the link or a FullListener whose queue has no
 * room, so nothing carries over between tests. Calls that may block run in std::async while the
 * test thread waits with a limit, so a hang shows as a failed wait.
 */
#include "net/CBlockSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "net/FakeCenterGate.h"
#include "net/WireFrames.h"

namespace MMORPG {
namespace {

using namespace std::chrono_literals;

// F_GETFD only reads the descriptor's flags and fails on a closed number, so probing changes
// nothing. It cannot tell who owns the number: one reused by another socket also counts as open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(CBlockSocketTest, RefusedConnectLeavesNoConnectionAndSaysWhy) {
    FakeCenterGate server;
    const uint16_t port = server.Port();
    server.StopListening();
    CBlockSocket socket;
    socket.SetOption(0);
    EXPECT_FALSE(socket.Connect("127.0.0.1", port));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.GetHandle(), nullptr);
    EXPECT_EQ(socket.GetErrorText(), "Connection refused");
    EXPECT_EQ(socket.Recv(nullptr, 0), -1);
    // The .invalid domain is reserved and never resolves, so this fails in the name lookup. The
    // lookup's wording differs between systems, hence the check for some text only.
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", port));
    EXPECT_FALSE(socket.GetErrorText().empty());
}

TEST(CBlockSocketTest, SendsReceivesAndSeesThePeerClose) {
    FakeCenterGate server;
    CBlockSocket socket;
    ASSERT_TRUE(socket.Connect("localhost", server.Port()));
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_GE(socket.GetSocketNumber(), 0);

    const std::string frame = PacketFrame(tagPackHead{}, "");
    ASSERT_EQ(socket.Send(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
    EXPECT_EQ(server.ReadPayloads(1).size(), 1u);

    ASSERT_TRUE(server.Write("abc", 3));
    char buffer[8192];
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 3);
    server.CloseConnection();
    // 0 means the peer closed in order, as opposed to -1 for an error. The socket then counts as
    // disconnected although the test never called Close.
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 0);
    EXPECT_FALSE(socket.IsConnected());
}

TEST(CBlockSocketTest, CloseFromAnotherThreadWakesABlockedReceive) {
    FakeCenterGate server;
    CBlockSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Accept());
    // The future is declared after the socket, so it is destroyed first, and its destructor waits
    // for the task. The lambda's references therefore stay valid even when an assertion leaves the
    // test early.
    auto blocked = std::async(std::launch::async, [&] {
        char buffer[64];
        return socket.Recv(buffer, sizeof buffer);
    });
    // The time-out is the wanted result here: Recv has not returned before Close is called.
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    socket.Close();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_LE(blocked.get(), 0);
}

// A thread that still holds the old connection keeps its descriptor: the
// number cannot be handed to another socket while that thread may use it.
TEST(CBlockSocketTest, ClosedDescriptorStaysReservedWhileHeld) {
    FakeCenterGate server;
    CBlockSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    SocketHandle held = socket.GetHandle();
    const int fd = held->Fd();
    socket.Close();
    EXPECT_EQ(socket.GetHandle(), nullptr);
    EXPECT_TRUE(held->IsBroken());
    EXPECT_TRUE(IsOpen(fd));
    // A new socket gets the lowest free number, so if Close had released fd, this one would be
    // likely to take it.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(other, fd);
    ::close(other);
    char buffer[16];
    EXPECT_LE(held->Recv(buffer, sizeof buffer), 0);  // shut down, not some other socket's bytes
    // This drops the last reference, and only that closes the descriptor.
    held.reset();
    EXPECT_FALSE(IsOpen(fd));
}

// A listener whose accept queue is full drops further connection requests, so
// a connect to it hangs until its time-out, or until it is aborted.
class FullListener {
public:
    FullListener() {
        m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0, so bind picks a free port; getsockname then writes it into addr, where
        // the connects below need it.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(m_Listen, 0);
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        // Linux still queues one finished connection with a backlog of 0, so four attempts are
        // more than enough to fill it. They are non-blocking because those left waiting would
        // otherwise hang the constructor.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_Fillers.push_back(fd);
        }
        std::this_thread::sleep_for(50ms);  // let the handshakes that can complete do so
    }
    ~FullListener() {
        for (const int fd : m_Fillers) ::close(fd);
        ::close(m_Listen);
    }
    uint16_t Port() const { return m_Port; }

private:
    int m_Listen = -1;
    uint16_t m_Port = 0;
    std::vector<int> m_Fillers;
};

TEST(CBlockSocketTest, ConnectGivesUpAtItsTimeOut) {
    FullListener full;
    CBlockSocket socket;
    socket.SetOption(300);
    auto connecting = std::async(std::launch::async, [&] { return socket.Connect("127.0.0.1", full.Port()); });
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(connecting.get());
    EXPECT_EQ(socket.GetErrorText(), "Connection timed out");
}

TEST(CBlockSocketTest, CloseAbortsAConnectInFlight) {
    FullListener full;
    CBlockSocket socket;
    // Far longer than the 5 s wait below, so only Close can end the connect in time.
    socket.SetOption(60000);
    auto connecting = std::async(std::launch::async, [&] { return socket.Connect("127.0.0.1", full.Port()); });
    EXPECT_EQ(connecting.wait_for(200ms), std::future_status::timeout);
    socket.Close();
    ASSERT_EQ(connecting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(connecting.get());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.GetErrorText(), "Operation canceled");
}

}  // namespace
}  // namespace MMORPG
