#pragma once
// What a player flow waits for and how its wait ended. An answer is a pair
// (action, error info): the action names what happened, the error info says
// why a wait for some other action ended instead.
#include <cstdint>

#include "core/CMicroProcess.h"  // SYSERROR_TIMEOUT, SYSERROR_PROCESS_EXIT

namespace MMORPG {

enum EPlayerAction : int32_t {
    paErrorNotice = 105,       // ends whatever wait is pending with an error info
    paChangeMapRequest = 112,  // the source map server asks to move the player
    paChangeMapOK = 113,       // the destination confirmed the player
    paStartChangeMap = 118,    // the remap packet arrived
    paLeaveLoginQueue = 119,   // admitted from the login queue
    paCanChangeMap = 121,      // the destination answered the ask
    paPlayerLoginOK = 123,     // the login is complete
    paPlayerLogoutOK = 146,    // never answered: an error notice ends this wait
};

enum EPlayerErrorInfo : int32_t {
    ET_ANSWER_MISMATCH = 103,
    ET_LOGINSERVER_KICK = 163,
    ET_LOGINSERVER_DISCONNECT = 164,
    ET_CENTER_GATE_SERVER_DISCONNECT = 165,
    // The connection of a map server that a change of map needs is gone: the
    // move cannot finish, so its wait ends now instead of at its time-out.
    ET_MAPSERVER_DISCONNECT = 166,
};

}  // namespace MMORPG
