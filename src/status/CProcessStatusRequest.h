#pragma once
// Answers the requests that arrive on the status link: the console's handler
// first when one is installed, otherwise a base-information request (6, 1)
// with the process's CPU and page-file figures. Also the pieces the console's
// handler uses: command replies and the "GetErrorLog" command.
//
// Threads: everything runs on the link's worker.
#include <cstdint>
#include <span>
#include <string>

#include "packet/MMORPGPacket.h"
#include "records/StatusRecords.h"
#include "status/ISSLogicProcess.h"
#include "status/ProcessFigures.h"

namespace MMORPG {

class CProcessStatusRequest {
public:
    // Longest error-log path, folder and file name together.
    static constexpr size_t kMaxPath = 259;
    // Largest error-log file read, and the most compressed bytes one reply
    // carries (a frame holds at most 100 MiB).
    static constexpr uint64_t kMaxFileBytes = 1ull << 30;
    static constexpr uint64_t kMaxReplyData = 100ull * 1024 * 1024 - 1024;

    explicit CProcessStatusRequest(ISSLogicProcess& link) : m_Link(link) {}
    CProcessStatusRequest(const CProcessStatusRequest&) = delete;
    CProcessStatusRequest& operator=(const CProcessStatusRequest&) = delete;

    // True when the request was answered (a null request counts as answered).
    bool Process(const MMORPGPacket* request);
    void SetHandler(StatusRequestFunc handler) { m_Handler = std::move(handler); }
    void SetOption(int32_t value) { m_Option = value; }

    // Replies to the service command `request` with `length` bytes of `data`
    // (null with 0: no data). Returns the link's SendPack result, 0 on bad arguments.
    int SendCommandReply(const MMORPGPacket* request, const void* data, uint32_t length);
    // Sends the error-log file the command names, compressed; answers true.
    // A name that would leave the error-log folder gets no reply at all.
    bool GetErrorLog(const MMORPGPacket& request, const tagCSVCommonCmd& command);
    // The link's SendPack for a reply to `request`: its head with both server types 13.
    int SendReply(const MMORPGPacket& request, std::span<const uint8_t> body);

    ISSLogicProcess& Link() { return m_Link; }
    ProcessFigures& Figures() { return m_Figures; }
    const ProcessFigures& Figures() const { return m_Figures; }
    void RefreshProcessFigures() { m_Figures.Refresh(); }

    // The error-log file `param` names, or empty when it is not a plain
    // file name below `folder` (absolute, a ".." part with either separator,
    // resolving outside the folder through a link, or too long).
    static std::string ErrorLogPath(const std::string& folder, const std::string& param);

private:
    // The compressed content of `path`; false when it could not be read (logged).
    bool ReadCompressed(const std::string& path, std::string& out);

    ISSLogicProcess& m_Link;
    StatusRequestFunc m_Handler;
    int32_t m_Option = 0;
    ProcessFigures m_Figures;
};

// The first two body bytes of a status packet: its category and kind.
bool IsStatusRecord(const MMORPGPacket& packet, uint8_t category, uint8_t kind);

}  // namespace MMORPG
