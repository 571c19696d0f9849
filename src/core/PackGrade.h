#pragma once
// Packet statistics for the operator: how many packets of each direction,
// action type, command and sub-command went through the server core, and the
// body length of the first one seen in each cell. Counting is switched on by
// the operator; a cell is counted from the send thread and the receive worker
// at once, so counts are atomic increments and no lock is taken.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "packet/PacketTypes.h"

namespace MMORPG {

struct GradePackRec {
    uint32_t Count = 0;  // packets counted
    uint32_t Size = 0;   // body length of the first packet counted, 0 until then
};

class PackGrade {
public:
    static constexpr int kDirCount = 30;    // directions 1 to 30
    static constexpr int kTypeCount = 15;   // Type 0 to 14
    static constexpr int kCmdCount = 256;   // first body byte
    static constexpr int kSubCount = 256;   // second body byte, for the types that carry one

    PackGrade();
    PackGrade(const PackGrade&) = delete;
    PackGrade& operator=(const PackGrade&) = delete;

    // Counts one packet; all four indexes are taken as bytes. Direction 0 is
    // never counted; a direction or type outside the array is logged.
    void Record(int direction, int type, int command, int subCommand, uint32_t length);
    // Cells of one action type: 65536 for atNormal, atInner and atWorldLogic
    // (command × sub-command), 256 for the others (command only).
    static int GetCellCount(int type);
    // Cell i of (direction, type) as GetCellCount numbers them; an empty record
    // for indexes outside the array.
    GradePackRec GetCell(int direction, int type, int i) const;
    void Clear();

    // atNormal, atInner and atWorldLogic carry a sub-command in the second body byte.
    static constexpr bool HasSubCommand(int type) { return type == atNormal || type == atInner || type == atWorldLogic; }

private:
    // One flat block: per direction, the types' blocks one after another.
    static size_t TypeOffset(int type);
    static size_t DirStride();
    GradePackRec* Cell(int dirIndex, int type, int command, int subCommand) const;

    struct FreeCells {
        void operator()(GradePackRec* p) const;
    };
    // Zeroed pages from the system, touched only where a packet is counted:
    // the whole array is about 48 MB.
    std::unique_ptr<GradePackRec[], FreeCells> m_Cells;
};

}  // namespace MMORPG
