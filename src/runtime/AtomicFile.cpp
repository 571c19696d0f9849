/*
 * Swaps a file's content by preparing a complete temporary copy and renaming it over the target.
 * WriteFileAtomically first resolves a link to its target and creates the parent folder, then runs
 * write, permissions, flush, close and rename in that order. Each step runs its work only if the
 * earlier ones succeeded, and the first failure decides the error text.
 */
#include "runtime/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

std::string SystemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take just part of the data: after 4 of 10 bytes, the loop goes on with the
        // remaining 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

fs::path ResolveTarget(const fs::path& path) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        const fs::path target = fs::weakly_canonical(path, ec);
        if (!ec) return target;
    }
    return path;
}

// The process id separates processes and the counter separates threads, so two writers of one
// target get different names. Staying in the target's folder keeps the rename within one
// directory.
std::string TempName(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// Makes the rename itself durable.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error) {
    const fs::path target = ResolveTarget(path);
    const fs::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) {
            error = "create directory " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    struct stat old {};
    const bool hadOld = ::stat(target.c_str(), &old) == 0;

    const std::string temp = TempName(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Returns without an unlink, because no temporary file was created by this call.
    if (fd < 0) {
        error = SystemError("create " + temp, errno);
        return false;
    }
    bool ok = WriteAll(fd, data);
    // Saved at once, since later calls such as close may overwrite errno.
    int err = errno;
    // A new file gets the umask's permissions from open; a replaced one keeps its own.
    if (ok && hadOld && ::fchmod(fd, old.st_mode & 07777) != 0) {
        ok = false;
        err = errno;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete content.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = SystemError("write " + target.string(), err);
        return false;
    }
    // The new content is already in place here, so a folder that cannot be opened or flushed does
    // not turn the result into a failure.
    SyncFolder(folder);
    return true;
}

}  // namespace MMORPG
