/*
 * Opens outbound TCP connections and moves bytes over them with blocking calls. Connect resolves
 * the host, polls a non-blocking descriptor until it is connected, turns it blocking and publishes
 * it as a shared SocketFd. Recv and Send copy that handle under the mutex and block outside it, so
 * Close can still get in. Close raises an epoch and detaches the handle, which both voids a
 * connect in progress and wakes threads blocked on the old connection.
 */
#include "net/CBlockSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace MMORPG {
namespace {

// A connect waits in slices of this length so that a Close can abort it.
constexpr int kConnectSliceMs = 50;

std::string ErrnoText(int error) { return std::system_category().message(error); }

bool Resolve(const std::string& ip, uint16_t port, sockaddr_in& addr, std::string& error) {
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted address, so anything else falls through to a
    // name lookup.
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(ip.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = rc != 0 ? ::gai_strerror(rc) : "no address";
        return false;
    }
    // The lookup was given no service, so its result carries no port. Copying only the address
    // keeps the port set above, and it has to happen before the list is freed.
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// Closes a descriptor that is not handed on.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_Fd(fd) {}
    ~FdGuard() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return m_Fd; }
    // Leaves -1 behind, so the destructor does not close a descriptor that now has another owner.
    int Release() { return std::exchange(m_Fd, -1); }

private:
    int m_Fd;
};

bool SetBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// ---- SocketFd -------------------------------------------------------------

SocketFd::SocketFd(int fd, uint64_t id) : m_Fd(fd), m_Id(id) {}

SocketFd::~SocketFd() {
    if (m_Fd >= 0) ::close(m_Fd);
}

// The error is stored before the flag, so a thread that sees this call's broken flag also finds
// its error.
void SocketFd::Fail(int error) {
    m_LastError.store(error);
    m_Broken.store(true);
}

int SocketFd::Recv(void* buffer, int length) {
    for (;;) {
        // `length` must be above 0: a receive of no bytes also returns 0 and would be taken for
        // the peer closing.
        const ssize_t n = ::recv(m_Fd, buffer, static_cast<size_t>(length), 0);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        Fail(n == 0 ? 0 : errno);
        return n == 0 ? 0 : -1;
    }
}

int SocketFd::Send(const void* data, int length) {
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which
        // by default ends the process.
        const ssize_t n = ::send(m_Fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        // A send that returns 0 sets no errno, so EPIPE stands in for it.
        Fail(n == 0 ? EPIPE : errno);
        return n == 0 ? 0 : -1;
    }
}

bool SocketFd::WaitReadable(int timeoutMs) {
    pollfd p{m_Fd, POLLIN, 0};
    // poll reports a hang-up or an error even though only POLLIN is asked for. A signal that
    // interrupts the wait gives false, just as a time-out does.
    return ::poll(&p, 1, timeoutMs) > 0 && p.revents != 0;
}

void SocketFd::Shutdown() {
    m_Broken.store(true);
    ::shutdown(m_Fd, SHUT_RDWR);
}

// ---- CBlockSocket ---------------------------------------------------------

void CBlockSocket::SetOption(uint32_t connectTimeoutMs) {
    std::lock_guard lock(m_Mutex);
    // A wait already running keeps the time-out it read at its start; the new value applies from
    // the next one.
    m_ConnectTimeoutMs = connectTimeoutMs != 0 ? connectTimeoutMs : kDefaultConnectTimeoutMs;
}

bool CBlockSocket::Connect(const std::string& ip, uint16_t port) {
    Close();
    uint64_t epoch;
    {
        std::lock_guard lock(m_Mutex);
        // Read after this call's own Close, so a later difference means that somebody else closed
        // the socket.
        epoch = m_Epoch;
    }
    sockaddr_in addr{};
    std::string resolveError;
    if (!Resolve(ip, port, addr, resolveError)) {
        SetError(EINVAL, resolveError);
        return false;
    }
    // From here on each early return closes the descriptor through the guard.
    FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return FailWithErrno();
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return FailWithErrno();
        const int error = WaitConnected(fd.Get(), epoch);
        if (error != 0) {
            SetError(error, ErrnoText(error));
            return false;
        }
    }
    // Recv and Send treat every error but EINTR as the end of the connection, so on a non-blocking
    // descriptor a mere EAGAIN would break it.
    if (!SetBlocking(fd.Get())) return FailWithErrno();
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::lock_guard lock(m_Mutex);
    // The check and the publishing share one lock. A Close that came after the last poll slice
    // would otherwise be lost and the connection would appear after it.
    if (epoch != m_Epoch) {  // closed while connecting
        m_LastError = ECANCELED;
        m_ErrorText = ErrnoText(ECANCELED);
        return false;
    }
    m_Handle = std::make_shared<SocketFd>(fd.Release(), ++m_NextId);
    return true;
}

bool CBlockSocket::FailWithErrno() {
    // Saved first, as later calls may overwrite errno.
    const int error = errno;
    SetError(error, ErrnoText(error));
    return false;
}

int CBlockSocket::WaitConnected(int fd, uint64_t epoch) const {
    uint32_t timeoutMs;
    {
        std::lock_guard lock(m_Mutex);
        timeoutMs = m_ConnectTimeoutMs;
    }
    // With the default 3000 ms the loop runs about 60 slices of 50 ms, and a Close is noticed
    // within about one slice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, kConnectSliceMs);
        if (rc > 0) {
            // A descriptor also becomes writable when its connect fails; SO_ERROR tells the two
            // apart, with 0 for connected.
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
            return error;
        }
        // An interrupted poll still goes through the epoch and deadline checks below, so repeated
        // signals cannot prolong the wait.
        if (rc < 0 && errno != EINTR) return errno;
        {
            std::lock_guard lock(m_Mutex);
            if (epoch != m_Epoch) return ECANCELED;
        }
        if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    }
}

int CBlockSocket::Recv(void* buffer, int length) {
    // The local copy keeps the descriptor open during the call, even if Close drops the member
    // meanwhile.
    const SocketHandle handle = GetHandle();
    if (!handle) return -1;
    const int n = handle->Recv(buffer, length);
    // A result of 0 is the peer's orderly close and leaves the last error as it was; Send below
    // records 0 as a failure.
    if (n < 0) SetError(handle->GetLastError(), ErrnoText(handle->GetLastError()));
    return n;
}

int CBlockSocket::Send(const void* data, int length) {
    const SocketHandle handle = GetHandle();
    if (!handle) return -1;
    const int n = handle->Send(data, length);
    if (n <= 0) SetError(handle->GetLastError(), ErrnoText(handle->GetLastError()));
    return n;
}

bool CBlockSocket::IsConnected() const {
    std::lock_guard lock(m_Mutex);
    return m_Handle && !m_Handle->IsBroken();
}

void CBlockSocket::Close() {
    SocketHandle handle;
    {
        std::lock_guard lock(m_Mutex);
        // Raised even when there is no connection, since a connect may be under way that has not
        // published its handle yet.
        ++m_Epoch;
        handle = std::move(m_Handle);
    }
    if (handle) handle->Shutdown();
}

SocketHandle CBlockSocket::GetHandle() const {
    std::lock_guard lock(m_Mutex);
    return m_Handle;
}

int CBlockSocket::GetSocketNumber() const {
    std::lock_guard lock(m_Mutex);
    return m_Handle ? m_Handle->Fd() : -1;
}

std::string CBlockSocket::GetErrorText() const {
    std::lock_guard lock(m_Mutex);
    return m_ErrorText;
}

int CBlockSocket::GetLastError() const {
    std::lock_guard lock(m_Mutex);
    return m_LastError;
}

void CBlockSocket::SetError(int error, std::string text) {
    std::lock_guard lock(m_Mutex);
    m_LastError = error;
    m_ErrorText = std::move(text);
}

}  // namespace MMORPG
