#pragma once
// The packet statistics page ("PackDetail") as data: the rows and the pie
// slices of one direction and action type, read from the core's statistics
// (atomic cells, so any thread may read them while the routing threads count).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "console/PieChart.h"
#include "core/PackGrade.h"

namespace MMORPG {

// The direction box, in order; the direction counted is the position + 1.
inline constexpr std::array<std::string_view, 10> kGradeDirections = {
    "RUNGATE_TO_BALANCESERVER",         "BALANCESERVER_TO_RUNGATE",    "MAPSERVER_TO_BALANCESERVER",
    "BALANCESERVER_TO_MAPSERVER",       "DATASERVER_TO_BALANCESERVER", "BALANCESERVER_TO_DATASERVER",
    "GAMESERVER_TO_BALANCESERVER",      "BALANCESERVER_TO_GAMESERVER", "BALANCESERVER_TO_INTERFACESERVER",
    "INTERFACESERVER_TO_BALANCESERVER"};
// The action type tabs; tab i shows action type i + 1 (atNormal is 1).
inline constexpr std::array<std::string_view, 7> kGradeTypeTabs = {
    "atNormal", "atInner", "atKickOutPlayer", "atPlayerLogin", "atDisconnect", "atWorldLogic", "atHeart"};
inline constexpr std::array<std::string_view, 7> kGradeColumns = {"方向", "类型", "CMD", "SubCMD", "数量", "大小", "总计"};

struct PackGradeTable {
    std::string title;        // the chart's title: the direction's text
    std::string totalCaption;  // the last column's caption, "Total%0.2f kb"
    std::vector<std::vector<std::string>> rows;  // cells as kGradeColumns
    std::vector<PieSlice> slices;                // "0x%x 0x%x" (command, sub-command), kilobytes
};

// `direction` and `tab` index kGradeDirections and kGradeTypeTabs; the caller checks them.
PackGradeTable MakePackGradeTable(const PackGrade& grade, int direction, int tab);

}  // namespace MMORPG
