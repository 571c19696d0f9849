/*
 * Lets one process hold an exclusive file lock for as long as its descriptor stays open, and
 * reports the holder's pid to a process that finds the lock taken.
 */
#include "console/SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/Log.h"

namespace MMORPG {

bool SingleInstanceGuard::Applies(const std::string& sign) {
    return sign.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

SingleInstanceGuard::EResult SingleInstanceGuard::Acquire(const std::string& folder, const std::string& sign) {
    if (!Applies(sign)) return EResult::NotApplied;
    if (IsHeld()) return EResult::Acquired;
    const std::string path = folder + LockFileName(sign);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        GetLog()->Error("SingleInstanceGuard: cannot open %s: %s", path, std::strerror(errno));
        return EResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        // One byte is kept back so the text stays zero-terminated for atol; an empty file gives
        // pid 0.
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        m_OtherPid = n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
        ::close(fd);
        return EResult::HeldByOther;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncated first, or a shorter pid would leave digits of a longer one behind. A failed write
    // only warns, as the lock itself is held.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        GetLog()->Warn("SingleInstanceGuard: cannot write the pid into %s", path);
    m_Fd = fd;
    return EResult::Acquired;
}

void SingleInstanceGuard::Release() {
    if (m_Fd < 0) return;
    ::close(m_Fd);  // drops the lock; the file stays, its content is only a hint
    m_Fd = -1;
}

}  // namespace MMORPG
