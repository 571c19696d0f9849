/*
 * Turns one direction and action type of the packet statistics into table rows and pie slices.
 * Cells that counted nothing are skipped. The total adds the unrounded kilobytes, so it can differ
 * slightly from the sum of the printed rows.
 */
#include "console/PackGradeView.h"

#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {

PackGradeTable MakePackGradeTable(const PackGrade& grade, int direction, int tab) {
    const int dir = direction + 1;
    const int type = tab + 1;
    const bool sub = PackGrade::HasSubCommand(type);
    PackGradeTable t;
    double total = 0;
    for (int i = 0; i < PackGrade::GetCellCount(type); ++i) {
        const GradePackRec cell = grade.GetCell(dir, type, i);
        if (cell.Count == 0) continue;
        const int cmd = sub ? i / PackGrade::kSubCount : i;
        const int subCmd = sub ? i % PackGrade::kSubCount : 0;
        // The count becomes a double before the product, so a large count cannot overflow an
        // integer: 2048 packets of size 512 give 1024.00 kb.
        const double kb = static_cast<double>(cell.Count) * cell.Size / 1024.0;
        total += kb;
        t.rows.push_back({std::string(GetPackDirText(dir)), std::string(GetActionTypeText(type)),
                          SafeFormat("%d(0x%x)", cmd, cmd), SafeFormat("%d(0x%x)", subCmd, subCmd),
                          std::to_string(cell.Count), std::to_string(cell.Size), SafeFormat("%0.2f kb", kb)});
        AddPieSlice(t.slices, SafeFormat("0x%x 0x%x", cmd, subCmd), kb);
    }
    t.title = std::string(kGradeDirections.at(static_cast<size_t>(direction)));
    t.totalCaption = SafeFormat("Total%0.2f kb", total);
    return t;
}

}  // namespace MMORPG
