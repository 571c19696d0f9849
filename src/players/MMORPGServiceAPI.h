#pragma once
// The player flows' thin interface to the central service: the waits they
// block on, the reason the last one ended, sleeping, and ending a session.
// All of it is called from inside a player's micro-process.
#include <cstdint>
#include <string>

namespace MMORPG {

class CMicroProcess;
class MMORPGService;
class PlayerObj;

namespace MMORPGServiceAPI {

// Why the current process's last wait ended (0 answered); -1 outside a process.
int32_t GetLastErrorInfo();
void Sleep(uint32_t ms);
// Ends the player's session and gives its slot back.
void DeletePlayer(PlayerObj* player, const std::string& info);

// The six waits of the flows; true when the awaited answer came.
bool WaitForChangeMapRequest();
bool WaitForChangeMapOK();
bool WaitForStartChangeMap();
bool WaitForCanChangeMap();
bool WaitForPlayerLoginOK();
bool WaitForPlayerLogoutOK();

// The body of every micro-process (the scheduler's OnProcessStart hook, which
// the service installs): binds the process to the player of its slot and runs
// that player's life for as long as the service runs.
void OnCreatePlayer(MMORPGService& service, CMicroProcess* process);

}  // namespace MMORPGServiceAPI
}  // namespace MMORPG
