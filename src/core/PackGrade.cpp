/*
 * Keeps per-packet statistics in one flat, zero-initialised block of cells, addressed by
 * direction, type, command and, for some types, sub-command. Record narrows its arguments to
 * bytes, rejects directions and types outside the table and then updates a cell; GetCell reads one
 * back by a running index, and Clear zeroes them. Both go through the same address calculation,
 * whose offsets are computed at compile time. No lock is taken: access to the fields is atomic,
 * but Count and Size are not read or written as a pair.
 */
#include "core/PackGrade.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "runtime/Log.h"

namespace MMORPG {
namespace {

constexpr int SubLength(int type) { return PackGrade::HasSubCommand(type) ? PackGrade::kSubCount : 1; }

// A running sum: entry t is where type t starts within a direction, and the extra last entry is
// the length of a whole direction. A type with sub-commands takes 256 * 256 = 65536 cells, any
// other 256.
constexpr std::array<size_t, PackGrade::kTypeCount + 1> MakeTypeOffsets() {
    std::array<size_t, PackGrade::kTypeCount + 1> offsets{};
    for (int t = 0; t < PackGrade::kTypeCount; ++t)
        offsets[t + 1] = offsets[t] + static_cast<size_t>(PackGrade::kCmdCount) * SubLength(t);
    return offsets;
}

constexpr auto kTypeOffsets = MakeTypeOffsets();
constexpr size_t kCellTotal = kTypeOffsets.back() * PackGrade::kDirCount;

uint32_t Load(uint32_t& field) { return std::atomic_ref<uint32_t>(field).load(std::memory_order_relaxed); }
void Store(uint32_t& field, uint32_t v) { std::atomic_ref<uint32_t>(field).store(v, std::memory_order_relaxed); }

}  // namespace

void PackGrade::FreeCells::operator()(GradePackRec* p) const { std::free(p); }

// calloc takes zeroed pages from the system for a block this large, so
// construction does not touch 48 MB that mostly stays unused.
PackGrade::PackGrade() : m_Cells(static_cast<GradePackRec*>(std::calloc(kCellTotal, sizeof(GradePackRec)))) {
    if (!m_Cells) throw std::bad_alloc();
}

size_t PackGrade::TypeOffset(int type) { return kTypeOffsets[static_cast<size_t>(type)]; }
size_t PackGrade::DirStride() { return kTypeOffsets.back(); }

// Checks no bounds, so callers must. The sub-command is dropped for types without one, as it would
// otherwise run into the cells of later commands.
GradePackRec* PackGrade::Cell(int dirIndex, int type, int command, int subCommand) const {
    const size_t sub = HasSubCommand(type) ? static_cast<size_t>(subCommand) : 0;
    return &m_Cells[static_cast<size_t>(dirIndex) * DirStride() + TypeOffset(type) +
                    static_cast<size_t>(command) * SubLength(type) + sub];
}

void PackGrade::Record(int direction, int type, int command, int subCommand, uint32_t length) {
    // As bytes, command and sub-command cannot leave their 256 entries, so only direction and type
    // need checks. A direction of 256 wraps to 0 and is ignored.
    const int dir = static_cast<uint8_t>(direction);
    const int packType = static_cast<uint8_t>(type);
    const int cmd = static_cast<uint8_t>(command);
    const int subCmd = static_cast<uint8_t>(subCommand);
    if (dir == 0) return;
    const int d = dir - 1;
    if (d >= kDirCount) {
        GetLog()->Warn("Error : packDir >= m_PackGradeArry.Length. packDir = %d packType = %d cmd = %d subCmd = %d", d,
                       packType, cmd, subCmd);
        return;
    }
    if (packType >= kTypeCount) {
        GetLog()->Warn(
            "Error : packType >= m_PackGradeArry[packDir].Length. packDir = %d packType = %d cmd = %d subCmd = %d", d,
            packType, cmd, subCmd);
        return;
    }
    GradePackRec* cell = Cell(d, packType, cmd, subCmd);
    // Two threads may both see 0 here; either length is right.
    if (Load(cell->Size) == 0) Store(cell->Size, length);
    std::atomic_ref<uint32_t>(cell->Count).fetch_add(1, std::memory_order_relaxed);
}

int PackGrade::GetCellCount(int type) { return HasSubCommand(type) ? kCmdCount * kSubCount : kCmdCount; }

GradePackRec PackGrade::GetCell(int direction, int type, int i) const {
    if (direction < 1 || direction > kDirCount || type < 0 || type >= kTypeCount || i < 0 || i >= GetCellCount(type))
        return {};
    // Undoes the numbering used by Cell: i = 515 gives command 2, sub-command 3, and 2 * 256 + 3 =
    // 515.
    GradePackRec* cell = HasSubCommand(type) ? Cell(direction - 1, type, i / kSubCount, i % kSubCount)
                                             : Cell(direction - 1, type, i, 0);
    return {Load(cell->Count), Load(cell->Size)};
}

// Only cells that were counted are written, so pages never touched stay unmapped.
void PackGrade::Clear() {
    for (size_t i = 0; i < kCellTotal; ++i) {
        GradePackRec& cell = m_Cells[i];
        if (Load(cell.Count) != 0) Store(cell.Count, 0);
        if (Load(cell.Size) != 0) Store(cell.Size, 0);
    }
}

}  // namespace MMORPG
