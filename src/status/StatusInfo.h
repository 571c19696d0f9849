#pragma once
// The numbered figures of a base-information reply. Each figure is named by a
// 32-bit key: info id (bits 0-8), sub id (9-20), the server number (21-26)
// and the server type (27-31) of this route server.
#include <cstdint>
#include <string>

#include "records/StatusRecords.h"

namespace MMORPG {

// Figure ids used by the route server.
enum EStatusInfoId : uint32_t {
    siCpuPercent = 56,
    siWorkingSet = 57,
    siPageFile = 58,
    siErrorText = 60,
    siFatalText = 61,
    siPeakPackets = 62,
    siPacketsInUse = 63,
    siPlayerCount = 64,
};

constexpr uint32_t StatusInfoKey(uint32_t id, uint32_t sub, uint32_t number, uint32_t type) {
    return (id & 0x1FF) | ((sub & 0xFFF) << 9) | ((number & 0x3F) << 21) | ((type & 0x1F) << 27);
}

// Collects figures in order for one reply.
class BaseInfoReply {
public:
    BaseInfoReply(int32_t serverNumber, int32_t serverType) : m_Number(serverNumber), m_Type(serverType) {}

    void AddNumber(uint32_t id, uint32_t sub, int64_t value);
    void AddText(uint32_t id, uint32_t sub, std::string text);
    const tagSVCBaseInfoReply& Record() const { return m_Reply; }

private:
    uint32_t Key(uint32_t id, uint32_t sub) const;

    int32_t m_Number;
    int32_t m_Type;
    tagSVCBaseInfoReply m_Reply;
};

}  // namespace MMORPG
