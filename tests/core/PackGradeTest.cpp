// The packet statistics array: which cell a packet is counted in, what is
// never counted, and what is logged for indexes outside the array.
#include "core/PackGrade.h"

#include <gtest/gtest.h>

#include "packet/PacketTypes.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Size keeps the length of the first packet counted in a cell, while Count grows with each one, so
// the two atNormal packets of lengths 12 and 99 leave Count 2 and Size 12.
TEST(PackGradeTest, TypesWithSubCommandCountByCommandAndSubCommandOthersByCommandOnly) {
    PackGrade grade;
    grade.Record(4, atNormal, 5, 7, 12);
    grade.Record(4, atNormal, 5, 7, 99);  // a later length does not replace the first
    grade.Record(4, atHeart, 5, 7, 3);

    // The cell is cmd * 256 + subCmd, here 5 * 256 + 7 = 1287; for atHeart the 7 is dropped and
    // the cell is just 5.
    EXPECT_EQ(grade.GetCell(4, atNormal, 5 * 256 + 7).Count, 2u);
    EXPECT_EQ(grade.GetCell(4, atNormal, 5 * 256 + 7).Size, 12u);
    EXPECT_EQ(grade.GetCell(4, atNormal, 5 * 256 + 8).Count, 0u);
    EXPECT_EQ(grade.GetCell(4, atHeart, 5).Count, 1u);
    EXPECT_EQ(grade.GetCell(4, atHeart, 5).Size, 3u);
    EXPECT_EQ(grade.GetCell(3, atNormal, 5 * 256 + 7).Count, 0u) << "directions are counted apart";
    EXPECT_EQ(grade.GetCell(4, atInner, 5 * 256 + 7).Count, 0u) << "types are counted apart";
}

TEST(PackGradeTest, CellCountsAndCellNumbering) {
    for (int type = 0; type < PackGrade::kTypeCount; ++type) {
        SCOPED_TRACE(type);
        // These three types need 256 * 256 cells, one for each command and sub-command pair. The
        // list is spelled out here, so giving another type sub-commands means changing it too.
        const bool sub = type == atNormal || type == atInner || type == atWorldLogic;
        EXPECT_EQ(PackGrade::GetCellCount(type), sub ? 65536 : 256);
    }
    PackGrade grade;
    // The last cell of the last direction and type, and the first of the first.
    grade.Record(30, atWorldLogic, 255, 255, 1);
    // Type 14 has 256 cells, so command 255 lands in its last one.
    grade.Record(30, 14, 255, 0, 2);
    grade.Record(1, 0, 0, 0, 3);
    EXPECT_EQ(grade.GetCell(30, atWorldLogic, 65535).Count, 1u);
    EXPECT_EQ(grade.GetCell(30, 14, 255).Size, 2u);
    EXPECT_EQ(grade.GetCell(1, 0, 0).Size, 3u);
    // Outside the array: an empty record, never a read out of bounds.
    for (auto [dir, type, i] : {std::tuple{0, 1, 0}, {31, 1, 0}, {1, 15, 0}, {1, -1, 0}, {1, 7, 256}, {1, 1, 65536},
                                {1, 1, -1}}) {
        // Each tuple breaks one bound: direction (0, 31), type (15, -1) or cell. Cell 256 is too
        // high for type 7 but would be valid for type 1, whose limit is 65536.
        EXPECT_EQ(grade.GetCell(dir, type, i).Count, 0u);
    }
}

TEST(PackGradeTest, SubCommandIsIgnoredForTypesWithoutOne) {
    PackGrade grade;
    grade.Record(2, atDisconnect, 9, 1, 4);
    // Sub-commands 1 and 200 both land in cell 9.
    grade.Record(2, atDisconnect, 9, 200, 4);
    EXPECT_EQ(grade.GetCell(2, atDisconnect, 9).Count, 2u);
}

TEST(PackGradeTest, DirectionZeroIsNeverCountedAndIndexesAreTakenAsBytes) {
    LogCapture log;
    PackGrade grade;
    grade.Record(0, atNormal, 1, 1, 5);
    grade.Record(256, atNormal, 1, 1, 5);  // byte 0 as well
    // Direction 0 is dropped silently, unlike direction 31, which is logged as a warning.
    EXPECT_EQ(log.Size(), 0u);
    for (int dir = 1; dir <= PackGrade::kDirCount; ++dir) EXPECT_EQ(grade.GetCell(dir, atNormal, 257).Count, 0u);

    // The low bytes are direction 1, atNormal, command 3 and sub-command 4, giving cell 3 * 256 +
    // 4 = 772.
    grade.Record(257, 256 + atNormal, 256 + 3, 512 + 4, 6);
    EXPECT_EQ(grade.GetCell(1, atNormal, 3 * 256 + 4).Count, 1u);
}

TEST(PackGradeTest, DirectionOrTypeOutsideTheArrayIsLoggedAndNotCounted) {
    LogCapture log;
    PackGrade grade;
    grade.Record(31, atNormal, 5, 7, 1);
    grade.Record(2, 15, 5, 7, 1);
    // The logged packDir is zero-based, one less than the argument: 31 appears as 30, and 2 as 1
    // below.
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "Error : packDir >= m_PackGradeArry.Length. packDir = 30 packType = 1 cmd = 5 subCmd = 7"));
    EXPECT_TRUE(log.Contains(
        ELogLevel::Warn,
        "Error : packType >= m_PackGradeArry[packDir].Length. packDir = 1 packType = 15 cmd = 5 subCmd = 7"));
    // One line per rejected packet.
    EXPECT_EQ(log.Size(), 2u);
}

TEST(PackGradeTest, ClearZeroesCountsAndSizes) {
    PackGrade grade;
    grade.Record(3, atInner, 1, 2, 10);
    grade.Record(5, atHeart, 4, 0, 20);
    grade.Clear();
    // Cell 258 is command 1, sub-command 2.
    EXPECT_EQ(grade.GetCell(3, atInner, 258).Count, 0u);
    EXPECT_EQ(grade.GetCell(3, atInner, 258).Size, 0u);
    EXPECT_EQ(grade.GetCell(5, atHeart, 4).Count, 0u);
    grade.Record(3, atInner, 1, 2, 30);
    EXPECT_EQ(grade.GetCell(3, atInner, 258).Size, 30u) << "after Clear the first length is taken again";
}

}  // namespace
}  // namespace MMORPG
