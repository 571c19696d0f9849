#pragma once
// Where packets go inside the route server: the packet direction stamped on
// every packet object, and the table that says which server handles a command
// a player's client sent through a RunGate.
#include <cstdint>
#include <string_view>

namespace MMORPG {

enum PackDir : int32_t {
    RUNGATE_TO_BALANCESERVER = 1,
    BALANCESERVER_TO_RUNGATE = 2,
    MAPSERVER_TO_BALANCESERVER = 3,
    BALANCESERVER_TO_MAPSERVER = 4,
    DATASERVER_TO_BALANCESERVER = 5,
    BALANCESERVER_TO_DATASERVER = 6,
    GAMESERVER_TO_BALANCESERVER = 7,
    BALANCESERVER_TO_GAMESERVER = 8,
    INTERFACESERVER_TO_LOGINSERVER = 9,
    LOGINSERVER_TO_INTERFACESERVER = 10,
    GAMESERVER_TO_DATASERVER = 11,
    GAMESERVER_TO_MAPSERVER = 12,
    GAMESERVER_TO_RUNGATE = 13,
    GAMESERVER_TO_ALL_PLAYER = 14,
    GAMESERVER_TO_ALL_MAPSERVER = 15,
    DATASERVER_TO_DATASERVER = 16,
    CENTERGATESERVER_TO_LOGINSERVER = 17,
    LOGINSERVER_TO_DATASERVER = 18,
    DATASERVER_TO_LOGINSERVER = 19,
    LOGINSERVER_TO_GATESERVER = 20,
    LOGINSERVER_TO_MAPSERVER = 21,
    LOGINSERVER_TO_GAMESERVER = 22,
    LOGINSERVER_TO_CENTERGATE = 23,
    CENTERGATESERVER_TO_RAZOZIDAZIZ = 24,
    BALANCESERVER_TO_INTERFACESERVER = 25,
    BALANCESERVER_TO_LOGINSERVER = 26,
};

// The name the statistics window shows; empty for 0, 26 and unknown values.
std::string_view GetPackDirText(int dir);

// Who handles a client command.
enum EClientPackDir : uint8_t {
    cpdLocal = 1,       // the route server itself
    cpdMapServer = 4,   // the player's map server
    cpdGameServer = 8,  // the game server
};

// The handler of client command `cmd`, sub-command `sub`; 0 when either lies
// outside 0..254.
int GetPackDir(int cmd, int sub);

}  // namespace MMORPG
