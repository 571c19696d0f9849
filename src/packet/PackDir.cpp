/*
 * Answers two lookups from constant tables: the display name of a packet direction, and the server
 * that handles a client command and sub-command. A constexpr constructor computes the routing
 * table, so a lookup at run time is bounds checks and one array read. Neither lookup keeps mutable
 * state.
 */
#include "packet/PackDir.h"

#include <array>

namespace MMORPG {
namespace {

// Indexed by the PackDir value itself, so the order must follow the enum, with slot 0 as a blank
// filler. The last slot is 25.
constexpr std::string_view kPackDirNames[] = {
    "",
    "RUNGATE_TO_BALANCESERVER",
    "BALANCESERVER_TO_RUNGATE",
    "MAPSERVER_TO_BALANCESERVER",
    "BALANCESERVER_TO_MAPSERVER",
    "DATASERVER_TO_BALANCESERVER",
    "BALANCESERVER_TO_DATASERVER",
    "GAMESERVER_TO_BALANCESERVER",
    "BALANCESERVER_TO_GAMESERVER",
    "INTERFACESERVER_TO_LOGINSERVER",
    "LOGINSERVER_TO_INTERFACESERVER",
    "GAMESERVER_TO_DATASERVER",
    "GAMESERVER_TO_MAPSERVER",
    "GAMESERVER_TO_RUNGATE",
    "GAMESERVER_TO_ALL_PLAYER",
    "GAMESERVER_TO_ALL_MAPSERVER",
    "DATASERVER_TO_DATASERVER",
    "CENTERGATESERVER_TO_LOGINSERVER",
    "LOGINSERVER_TO_DATASERVER",
    "DATASERVER_TO_LOGINSERVER",
    "LOGINSERVER_TO_GATESERVER",
    "LOGINSERVER_TO_MAPSERVER",
    "LOGINSERVER_TO_GAMESERVER",
    "LOGINSERVER_TO_CENTERGATE",
    "CENTERGATESERVER_TO_RAZOZIDAZIZ",
    "BALANCESERVER_TO_INTERFACESERVER",
};

// Valid indices are 0 to 254; 255 fits a byte but has no row or column.
constexpr int kCommands = 255;
using ClientPackDirTable = std::array<std::array<uint8_t, kCommands>, kCommands>;

class ClientPackDir {
public:
    // Built in this order on purpose: later steps overwrite earlier ones.
    constexpr ClientPackDir() {
        for (auto& row : m_Table) row.fill(cpdMapServer);
        Set(1, {1, 3, 4, 8, 9, 10, 13, 17, 18, 22, 23, 24, 25, 34, 36}, cpdLocal);
        Set(1, {5, 32, 33}, cpdGameServer);
        // A whole row must be set before its exceptions: (25, 1) ends as 8 and (25, 6) as 4,
        // whereas the reverse order would make (25, 6) 8 too.
        SetAll(25, cpdGameServer);
        Set(25, {6, 7}, cpdMapServer);
        Set(24, {1}, cpdGameServer);
        SetAll(9, cpdGameServer);
        SetAll(23, cpdGameServer);
        SetAll(15, cpdGameServer);
        SetAll(26, cpdGameServer);
        Set(26, {19}, cpdMapServer);
        Set(15, {14, 25, 20}, cpdMapServer);
        SetAll(16, cpdGameServer);
        SetAll(17, cpdGameServer);
        Set(3, {36, 32}, cpdGameServer);
        Set(1, {20}, cpdLocal);
        Set(19, {2, 3}, cpdGameServer);
        Set(3, {59, 60, 63}, cpdGameServer);
        Set(27, {1, 5, 6}, cpdGameServer);
    }

    // Unchecked: a negative index would become a huge size_t, so GetPackDir tests both with
    // IsCommandIndex first.
    constexpr uint8_t Get(int cmd, int sub) const { return m_Table[static_cast<size_t>(cmd)][static_cast<size_t>(sub)]; }

private:
    constexpr void Set(int cmd, std::initializer_list<int> subs, uint8_t value) {
        for (int sub : subs) m_Table[static_cast<size_t>(cmd)][static_cast<size_t>(sub)] = value;
    }
    constexpr void SetAll(int cmd, uint8_t value) { m_Table[static_cast<size_t>(cmd)].fill(value); }

    ClientPackDirTable m_Table{};
};

constexpr ClientPackDir kClientPackDir;

bool IsCommandIndex(int v) { return v >= 0 && v < kCommands; }

}  // namespace

std::string_view GetPackDirText(int dir) {
    return dir >= 0 && dir < static_cast<int>(std::size(kPackDirNames)) ? kPackDirNames[dir] : std::string_view{};
}

int GetPackDir(int cmd, int sub) { return IsCommandIndex(cmd) && IsCommandIndex(sub) ? kClientPackDir.Get(cmd, sub) : 0; }

}  // namespace MMORPG
