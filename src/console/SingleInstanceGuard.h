#pragma once
// One server per instance folder, under the console's sign rule: only when the
// sign (setting edtMutexSign) is blank after trimming is the guard applied,
// and then the lock is an exclusive flock on "SingleInstance_<sign>.lock" in
// the instance folder (the sign untrimmed, as the name is built from it). The
// file holds the owner's pid. The lock goes with the process, so a crashed
// server never leaves a stale one behind. Any other sign, the default
// "VoraVureve" among them, applies no guard.
#include <sys/types.h>

#include <string>

namespace MMORPG {

class SingleInstanceGuard {
public:
    enum class EResult { NotApplied, Acquired, HeldByOther, Failed };

    SingleInstanceGuard() = default;
    ~SingleInstanceGuard() { Release(); }
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    static std::string LockFileName(const std::string& sign) { return "SingleInstance_" + sign + ".lock"; }
    static bool Applies(const std::string& sign);

    // `folder` with a trailing '/', or empty for the working directory.
    EResult Acquire(const std::string& folder, const std::string& sign);
    // The pid the holder wrote, when Acquire found the lock held (0 if unknown).
    pid_t OtherPid() const { return m_OtherPid; }
    bool IsHeld() const { return m_Fd >= 0; }
    void Release();

private:
    int m_Fd = -1;
    pid_t m_OtherPid = 0;
};

}  // namespace MMORPG
