/*
 * Checks GetPackDir, which maps a command and sub-command to a direction, and GetPackDirText,
 * which names a direction. Chosen cases cover the limits and some exceptions; then each pair from
 * 0 to 254 is compared with Expected, which states the same mapping as rules. A change to the
 * mapping therefore has to be made in Expected as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "packet/PackDir.h"

namespace MMORPG {
namespace {

struct DirCase {
    int cmd, sub, expected;
};

TEST(PackDirTest, GetPackDirCases) {
    // The pairs with -1 or 255 lie just outside the table and give 0, while 254 and 254 name its
    // last cell.
    const DirCase cases[] = {
        {1, 20, cpdLocal},      {1, 5, cpdGameServer},  {1, 2, cpdMapServer},   {25, 6, cpdMapServer},
        {25, 0, cpdGameServer}, {26, 19, cpdMapServer}, {0, 0, cpdMapServer},   {255, 0, 0},
        {1, -1, 0},             {-1, 1, 0},             {0, 255, 0},            {254, 254, cpdMapServer},
        {15, 14, cpdMapServer}, {15, 13, cpdGameServer}, {3, 63, cpdGameServer}, {27, 2, cpdMapServer},
    };
    for (const DirCase& c : cases) EXPECT_EQ(GetPackDir(c.cmd, c.sub), c.expected) << c.cmd << "," << c.sub;
}

// The whole table against its summary, row by row.
int Expected(int cmd, int sub) {
    auto in = [sub](std::set<int> s) { return s.count(sub) > 0; };
    switch (cmd) {
        case 1:
            // Command 1 is the one that splits three ways: sub-command 20 is local, 5 goes to the
            // game server, and 2, in neither list, goes to the map server.
            if (in({1, 3, 4, 8, 9, 10, 13, 17, 18, 20, 22, 23, 24, 25, 34, 36})) return cpdLocal;
            return in({5, 32, 33}) ? cpdGameServer : cpdMapServer;
        case 3: return in({32, 36, 59, 60, 63}) ? cpdGameServer : cpdMapServer;
        case 9: case 16: case 17: case 23: return cpdGameServer;
        // Commands 15, 25 and 26 turn the rule round: the listed sub-commands go to the map server
        // and the rest to the game server.
        case 15: return in({14, 20, 25}) ? cpdMapServer : cpdGameServer;
        case 19: return in({2, 3}) ? cpdGameServer : cpdMapServer;
        case 24: return in({1}) ? cpdGameServer : cpdMapServer;
        case 25: return in({6, 7}) ? cpdMapServer : cpdGameServer;
        case 26: return in({19}) ? cpdMapServer : cpdGameServer;
        case 27: return in({1, 5, 6}) ? cpdGameServer : cpdMapServer;
        default: return cpdMapServer;
    }
}

TEST(PackDirTest, EveryCellMatchesTheSummary) {
    int mismatches = 0;
    for (int cmd = 0; cmd < 255; ++cmd) {
        for (int sub = 0; sub < 255; ++sub) {
            if (GetPackDir(cmd, sub) != Expected(cmd, sub)) {
                ADD_FAILURE() << cmd << "," << sub << " = " << GetPackDir(cmd, sub);
                // The eleventh mismatch ends the test, so that a shifted table does not flood the
                // output.
                if (++mismatches > 10) return;
            }
        }
    }
}

TEST(PackDirTest, TextOfDirections) {
    // 0 is also what GetPackDir returns for a pair outside the table.
    EXPECT_EQ(GetPackDirText(0), "");
    EXPECT_EQ(GetPackDirText(RUNGATE_TO_BALANCESERVER), "RUNGATE_TO_BALANCESERVER");
    EXPECT_EQ(GetPackDirText(LOGINSERVER_TO_MAPSERVER), "LOGINSERVER_TO_MAPSERVER");
    EXPECT_EQ(GetPackDirText(24), "CENTERGATESERVER_TO_RAZOZIDAZIZ");
    EXPECT_EQ(GetPackDirText(25), "BALANCESERVER_TO_INTERFACESERVER");
    EXPECT_EQ(GetPackDirText(26), "");
    EXPECT_EQ(GetPackDirText(27), "");
    EXPECT_EQ(GetPackDirText(-1), "");
}

}  // namespace
}  // namespace MMORPG
