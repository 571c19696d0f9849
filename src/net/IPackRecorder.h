#pragma once
// A packet recorder as the links see it: it keeps the traffic of one kind of
// peer (by id: 5 center-gate link, 6 MapServer, 7 RunGate) for the console.
// The recorder manager installs its look-up; until it does, every look-up finds
// nothing and the links record nothing.
#include <cstddef>
#include <cstdint>

namespace MMORPG {

class IPackRecorder {
public:
    virtual void RecordRecv(const uint8_t* bytes, size_t length) = 0;
    virtual void RecordSend(const uint8_t* bytes, size_t length, uint32_t sessionId) = 0;

protected:
    ~IPackRecorder() = default;
};

using PackRecorderFinder = IPackRecorder* (*)(int id);

// Installs the look-up (null removes it). Recorders found must outlive their use.
void SetPackRecorderFinder(PackRecorderFinder finder);
// The recorder with this id, or null.
IPackRecorder* FindPackRecorder(int id);

}  // namespace MMORPG
