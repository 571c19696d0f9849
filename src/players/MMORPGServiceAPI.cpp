/*
 * Forwards the calls of a player flow to the current micro-process or to the service, so a flow
 * needs to hold neither. Each wait is one DoCommand with its action and time-out; when it returns
 * false, GetLastErrorInfo tells the flow why. OnCreatePlayer starts it all, pairing a process with
 * the player at the same index.
 */
#include "players/MMORPGServiceAPI.h"

#include "core/CMicroProcessManager.h"
#include "players/MMORPGService.h"
#include "core/PlayerActions.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG::MMORPGServiceAPI {
namespace {
// Ten minutes for each wait of the move itself, against ten seconds for the destination's yes or
// no.
constexpr uint32_t kChangeMapTimeoutMs = 600000;
constexpr uint32_t kCanChangeMapTimeoutMs = 10000;
constexpr uint32_t kNoTimeout = 0;
}  // namespace

int32_t GetLastErrorInfo() {
    const CMicroProcess* process = CMicroProcessManager::GetCurrentProcess();
    return process ? process->GetErrorInfo() : -1;
}

void Sleep(uint32_t ms) {
    if (CMicroProcess* process = CMicroProcessManager::GetCurrentProcess()) process->SleepFor(ms);
}

void DeletePlayer(PlayerObj* player, const std::string& info) {
    if (player && player->GetService()) player->GetService()->GetPlayerManager().DeletePlayer(player, info);
}

bool WaitForChangeMapRequest() { return MMORPGService::DoCommand(paChangeMapRequest, kNoTimeout); }
bool WaitForChangeMapOK() { return MMORPGService::DoCommand(paChangeMapOK, kChangeMapTimeoutMs); }
bool WaitForStartChangeMap() { return MMORPGService::DoCommand(paStartChangeMap, kChangeMapTimeoutMs); }
bool WaitForCanChangeMap() { return MMORPGService::DoCommand(paCanChangeMap, kCanChangeMapTimeoutMs); }
bool WaitForPlayerLoginOK() { return MMORPGService::DoCommand(paPlayerLoginOK, kNoTimeout); }
bool WaitForPlayerLogoutOK() { return MMORPGService::DoCommand(paPlayerLogoutOK, kNoTimeout); }

void OnCreatePlayer(MMORPGService& service, CMicroProcess* process) {
    PlayerObj* player = service.GetPlayerManager().GetPlayerByIndex(process->GetIndex());
    // An index outside the pool gives null; the process body then ends without running a life.
    if (!player) {
        Log4Vorn::Instance().LogError(0, 0, "MMORPGServiceAPI::OnCreatePlayer, curPlayer = Null, index = %d",
                                      process->GetIndex());
        return;
    }
    // Both links are set before the life starts, because RunPlayerLife keeps this call busy until
    // that life ends.
    process->SetPlayer(player);
    player->SetMicroProcess(process);
    service.RunPlayerLife(player);
}

}  // namespace MMORPG::MMORPGServiceAPI
