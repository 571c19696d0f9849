/*
 * Answers packets from the status link and builds the replies, including compressed error-log
 * files. Process is the entry: an installed handler sees the packet first, and a (6, 1) record it
 * leaves alone is answered from the sampled figures through SendReply. GetErrorLog checks the
 * path, reads and compresses the file, and replies through SendCommandReply. Both reply functions
 * end in the link's SendPack. The link, handler and figures are used without a lock.
 */
#include "status/CProcessStatusRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>

#include "runtime/Log.h"
#include "status/StatusInfo.h"

namespace MMORPG {
namespace fs = std::filesystem;

namespace {

// The open file of a request, closed on every way out.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        // A failed open leaves fd at -1, so there is nothing to close.
        if (fd >= 0) ::close(fd);
    }
};

// Splits at either slash and looks for a part that is exactly two dots: "logs/../x" is caught at
// its second part, while "a..b.log" is one longer part and passes.
bool HasDotDotPart(const std::string& param) {
    size_t start = 0;
    // With "a/" the second round has start 2, equal to the size; that is still a valid position
    // for find_first_of and compare, and the empty last part ends the loop.
    while (start <= param.size()) {
        const size_t end = param.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? param.size() : end;
        if (param.compare(start, stop - start, "..") == 0 && stop - start == 2) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Compares whole components, so /var/log2 is not below /var/log. The folder itself does not count
// either, because the path must have a component left over.
bool IsBelow(const fs::path& folder, const fs::path& path) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() && p != path.end();
}

}  // namespace

bool IsStatusRecord(const MMORPGPacket& packet, uint8_t category, uint8_t kind) {
    // The length test comes first because it guards the two byte reads.
    return packet.GetLength() >= 2 && packet.GetData()[0] == category && packet.GetData()[1] == kind;
}

bool CProcessStatusRequest::Process(const MMORPGPacket* request) {
    if (request == nullptr) return true;
    if (m_Handler && m_Handler(*request)) return true;
    // False tells CSSLogicProcess::ProcessReceived that the packet may go to the script queue.
    if (!IsStatusRecord(*request, 6, 1)) return false;
    BaseInfoReply reply(m_Link.GetServerNumber(), m_Link.GetServerType());
    reply.AddNumber(siCpuPercent, 0, m_Figures.CpuPercent());
    // The short answer carries the page-file usage under id 57 (the full one, under 58).
    reply.AddNumber(57, 0, m_Figures.PageFileBytes());
    SendReply(*request, reply.Record().GetBuffer());
    return true;
}

int CProcessStatusRequest::SendReply(const MMORPGPacket& request, std::span<const uint8_t> body) {
    // Copying the head returns the request's other fields unchanged, unlike SendCommandReply,
    // which starts from a fresh head.
    tagPackHead head = request.GetPackHead();
    head.DestServerType = kStatusServerType;
    head.SrcServerType = kStatusServerType;
    return m_Link.SendPack(&head, sizeof head, body.data(), static_cast<int>(body.size()));
}

int CProcessStatusRequest::SendCommandReply(const MMORPGPacket* request, const void* data, uint32_t length) {
    if (request == nullptr || (data == nullptr && length > 0)) {
        GetLog()->Error("Bad data : pData = 0x%p, pPack = 0x%p, dwDataLen = %d", data,
                        static_cast<const void*>(request), length);
        return 0;
    }
    tagCSVCommonCmd command;
    command.ReadFromBuffer(request->GetData(), static_cast<size_t>(request->GetLength()));
    tagCSVCommonCmdReply reply;
    // Cutting the name to kNameBytes - 1 means the copy below never writes the last of those
    // bytes.
    const std::string name = command.NameText().substr(0, tagCSVCommonCmdReply::kNameBytes - 1);
    std::copy(name.begin(), name.end(), reply.Name);
    if (length > 0) reply.Data.assign(static_cast<const char*>(data), length);
    reply.DataLen = length;
    reply.Param = command.Param;
    reply.ParamLen = command.ParamLen;
    // Only the player index of the request's head is kept in a command reply.
    tagPackHead head;
    head.PlayerIndex = request->GetPlayerIndex();
    head.DestServerType = kStatusServerType;
    head.SrcServerType = kStatusServerType;
    const auto body = reply.GetBuffer();
    return m_Link.SendPack(&head, sizeof head, body.data(), static_cast<int>(body.size()));
}

// Tests the text first and the resolved paths second, since a link can lead outside without any
// ".." in the name. weakly_canonical accepts a file that does not exist, so a missing file still
// gets a path and GetErrorLog can answer for it.
std::string CProcessStatusRequest::ErrorLogPath(const std::string& folder, const std::string& param) {
    if (param.empty() || param.front() == '/' || param.front() == '\\' || HasDotDotPart(param)) return {};
    // No separator is added, so the folder has to end with one: "errors" and "a.txt" give
    // "errorsa.txt", which IsBelow then refuses.
    const std::string path = folder + param;
    if (path.size() > kMaxPath) return {};
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return {};
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec || !IsBelow(root, resolved)) return {};
    return path;
}

bool CProcessStatusRequest::GetErrorLog(const MMORPGPacket& request, const tagCSVCommonCmd& command) {
    try {
        const std::string path = ErrorLogPath(GetLog()->GetErrorLogDir(), command.Param);
        if (path.empty()) {
            GetLog()->Warn("Invalid filename: %s", command.Param);
            return true;
        }
        std::string compressed;
        std::error_code ec;
        // A missing, unreadable or oversized file still gets a reply, but without data. The clear
        // is needed because ReadCompressed may already have sized the buffer when it fails.
        if (!fs::exists(path, ec)) GetLog()->Warn("Can't find file:%s", path);
        else if (!ReadCompressed(path, compressed)) compressed.clear();
        SendCommandReply(&request, compressed.data(), static_cast<uint32_t>(compressed.size()));
    } catch (const std::exception&) {
        // Stopped here because an exception that reached WorkerMain would end the worker's loop.
        GetLog()->Error("Throw exception in OnSVCCmdGetErrorLog");
    }
    return true;
}

bool CProcessStatusRequest::ReadCompressed(const std::string& path, std::string& out) {
    FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    // fstat asks about the open descriptor, so the checks and the reads concern the same file even
    // if the path is renamed meanwhile. A directory can be opened read-only too, hence the test
    // for a regular file.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        GetLog()->Error("Create file failed: errno = %d, file = %s", file.fd < 0 ? errno : EISDIR, path);
        return false;
    }
    if (st.st_size == 0) {
        GetLog()->Warn("file size is zero : %s", path);
        return false;
    }
    // Checked before the buffer is allocated, as the whole file is held in memory; exactly
    // kMaxFileBytes is still accepted.
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        GetLog()->Warn("CProcessStatusRequest::GetErrorLog %s has %d bytes, more than %d: not sent", path,
                       static_cast<int64_t>(st.st_size), kMaxFileBytes);
        return false;
    }
    // Read, not mapped: a log file cut short while it is mapped would end the
    // process with SIGBUS.
    std::string content(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < content.size()) {
        // pread may return fewer bytes than asked, so each round continues at got. Bytes appended
        // after the fstat are not read.
        const ssize_t n = ::pread(file.fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            GetLog()->Error("Map view of file faied, last err = %d", errno);
            return false;
        }
        if (n == 0) break;  // cut short meanwhile: send what was there
        got += static_cast<size_t>(n);
    }
    content.resize(got);
    // compressBound gives the worst-case size, so the output fits even when the content does not
    // shrink. compress2 takes compressedSize as the capacity and overwrites it with the real
    // length, which the later resize uses.
    uLongf compressedSize = ::compressBound(content.size());
    out.resize(compressedSize);
    const int result = ::compress2(reinterpret_cast<Bytef*>(out.data()), &compressedSize,
                                   reinterpret_cast<const Bytef*>(content.data()), content.size(), Z_BEST_COMPRESSION);
    if (result != Z_OK || compressedSize > kMaxReplyData) {
        GetLog()->Warn("CProcessStatusRequest::GetErrorLog %s not sent: compress result %d, %d bytes", path, result,
                       static_cast<uint64_t>(compressedSize));
        return false;
    }
    out.resize(compressedSize);
    return true;
}

}  // namespace MMORPG
