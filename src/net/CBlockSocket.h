#pragma once
// The blocking TCP client socket of the outbound link. One object stands for
// one remote peer and is reconnected in place; every connection it makes is a
// shared SocketFd, so a thread still blocked in a receive or a send on an old
// connection holds that descriptor open until it lets go. The process can
// therefore never hand the same descriptor number to another socket while a
// thread of this link still uses it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace MMORPG {

// One connected descriptor, closed when its last holder lets go.
class SocketFd {
public:
    // Takes ownership of `fd`; `id` tells connections of one socket apart.
    explicit SocketFd(int fd, uint64_t id = 0);
    ~SocketFd();
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;

    int Fd() const { return m_Fd; }
    uint64_t Id() const { return m_Id; }

    // One receive: bytes read, 0 when the peer closed, -1 on an error.
    int Recv(void* buffer, int length);
    // One send (it may write fewer bytes than asked): bytes written, 0 or -1 on an error.
    int Send(const void* data, int length);
    // Waits up to `timeoutMs` for bytes, an end of stream or an error to read.
    bool WaitReadable(int timeoutMs);
    // Ends the connection in both directions and wakes every thread blocked on it.
    void Shutdown();

    // Set by Shutdown and by the first failed or ended receive or send.
    bool IsBroken() const { return m_Broken.load(); }
    // errno of the last failed call on this descriptor; 0 when none failed.
    int GetLastError() const { return m_LastError.load(); }

private:
    void Fail(int error);

    const int m_Fd;
    const uint64_t m_Id;
    std::atomic<bool> m_Broken{false};
    std::atomic<int> m_LastError{0};
};

using SocketHandle = std::shared_ptr<SocketFd>;

class CBlockSocket {
public:
    static constexpr uint32_t kDefaultConnectTimeoutMs = 3000;

    CBlockSocket() = default;
    ~CBlockSocket() { Close(); }
    CBlockSocket(const CBlockSocket&) = delete;
    CBlockSocket& operator=(const CBlockSocket&) = delete;

    // The option word is the connect time-out in ms; 0 (what the link passes
    // right after creation) selects kDefaultConnectTimeoutMs.
    void SetOption(uint32_t connectTimeoutMs);

    // Closes the current connection, then connects to an IPv4 address or host
    // name. Waits at most the connect time-out; a Close from another thread
    // aborts the attempt. The connection is blocking, with Nagle off (the
    // writers coalesce frames themselves).
    bool Connect(const std::string& ip, uint16_t port);
    // Receive and send on the current connection, as SocketFd does; -1 when
    // there is none.
    int Recv(void* buffer, int length);
    int Send(const void* data, int length);
    // A connection exists and no receive or send on it has failed.
    bool IsConnected() const;
    // Shuts the current connection down (waking threads blocked on it) and
    // forgets it; the descriptor closes when its last holder lets go.
    void Close();
    // The current connection, or null.
    SocketHandle GetHandle() const;
    // The current connection's descriptor number for log lines, or -1.
    int GetSocketNumber() const;
    // The last error of a connect, receive or send, as text.
    std::string GetErrorText() const;
    int GetLastError() const;

private:
    // 0 once connected, else the errno that ended the wait.
    int WaitConnected(int fd, uint64_t epoch) const;
    bool FailWithErrno();
    void SetError(int error, std::string text);

    mutable std::mutex m_Mutex;  // guards the fields below
    SocketHandle m_Handle;
    uint64_t m_Epoch = 0;  // bumped by every Close: a connect begun before it is void
    uint64_t m_NextId = 0;
    uint32_t m_ConnectTimeoutMs = kDefaultConnectTimeoutMs;
    int m_LastError = 0;
    std::string m_ErrorText;
};

}  // namespace MMORPG
