#include "players/PlayerGameLogic.h"

#include "core/CMicroProcessManager.h"
#include "core/MMORPGService.h"
#include "core/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "packet/PacketTypes.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {
namespace {

// The login server learns that the player is in the world.
constexpr uint8_t kLoginDoneNotice[] = {1, 0};
// The map server puts the player into the world.
constexpr uint8_t kEnterWorld[] = {1, 21, 0};

// The service asked every flow to end; a flow that was not waiting (asleep in a
// kick) learns it here.
bool IsServiceStopping() {
    const CMicroProcess* process = CMicroProcessManager::GetCurrentProcess();
    return process == nullptr || process->IsExitRequested() || process->GetManager()->IsExitRequested();
}

int32_t Tag(const PlayerObj* player) { return static_cast<int32_t>(player->GetSessionID()); }
int32_t Number(const PlayerObj* player) { return static_cast<int32_t>(player->GetPlayerID()); }

}  // namespace

void PlayerGameLogic::Install(MMORPGService& service) { service.SetPlayerLifeHook(&PlayerGameLogic::RunPlayerHook, this); }

void PlayerGameLogic::RunPlayerHook(void* self, PlayerObj* player) { static_cast<PlayerGameLogic*>(self)->RunPlayer(player); }

void PlayerGameLogic::RunPlayer(PlayerObj* player) {
    // Every step below waits; outside a micro-process no wait can begin and the
    // loop would spin on the scheduler thread.
    if (player == nullptr || CMicroProcessManager::GetCurrentProcess() == nullptr) {
        GetLog()->Error("PlayerGameLogic::RunPlayer called outside a player process");
        return;
    }
    EStep step = EStep::Login;
    while (step != EStep::Stop) {
        switch (step) {
        case EStep::Login: step = WaitForLogin(player); break;
        case EStep::Gaming: step = PlayGame(player); break;
        case EStep::Logout: step = Logout(player); break;
        case EStep::Stop: break;
        }
    }
}

int32_t PlayerGameLogic::NoteFailedWait() {
    const int32_t errorInfo = MMORPGServiceAPI::GetLastErrorInfo();
    m_LastErrorInfo.store(errorInfo, std::memory_order_relaxed);
    return errorInfo;
}

// ---- login ------------------------------------------------------------------

PlayerGameLogic::EStep PlayerGameLogic::WaitForLogin(PlayerObj* player) {
    player->SetStateText("WaitForConnect");
    // No time-out: a free slot waits here for its next client, however long.
    if (!MMORPGServiceAPI::WaitForPlayerLoginOK()) return EndFailedLogin(player, NoteFailedWait());
    OnLoginOK(player);
    return EStep::Gaming;
}

PlayerGameLogic::EStep PlayerGameLogic::EndFailedLogin(PlayerObj* player, int32_t errorInfo) {
    switch (errorInfo) {
    case SYSERROR_PROCESS_EXIT:
        return EStep::Stop;
    case ET_LOGINSERVER_KICK:
        return KickAndDelete(player, static_cast<uint8_t>(player->GetKickReason()), "ET_LOGINSERVER_KICK");
    case ET_LOGINSERVER_DISCONNECT:
        return KickAndDelete(player, kKickLoginServerGone, "ET_LOGINSERVER_DISCONNECT");
    case ET_CENTER_GATE_SERVER_DISCONNECT:
        return KickAndDelete(player, kKickCenterGateGone, "ET_CENTER_GATE_SERVER_DISCONNECT");
    default:
        player->SetStateText(SafeFormat("WaitForPlayerLoginOK Error:%d", errorInfo));
        player->Kick(kKickLoginWaitError);
        MMORPGServiceAPI::DeletePlayer(player, "WaitForPlayerLoginOK Error");
        return EStep::Login;
    }
}

void PlayerGameLogic::OnLoginOK(PlayerObj* player) {
    player->SetStateText("WaitForPlayerLoginOK OK!");
    player->SetLoginOK(true);
    player->SendToLoginServer(stBalanceServer, kLoginDoneNotice, sizeof kLoginDoneNotice, atInner);
    player->SendMapServerPack(kEnterWorld, sizeof kEnterWorld, atWorldLogic);
    if (MMORPGService* service = player->GetService()) service->GetPlayerManager().IncMapCount(player->GetMapID());
}

// ---- gaming -----------------------------------------------------------------

PlayerGameLogic::EStep PlayerGameLogic::PlayGame(PlayerObj* player) {
    for (;;) {
        player->SetStateText("Player Gaming");
        const int result = WaitForChangeMap(player);
        // Whatever the outcome, the step goes back to none and held-back packets
        // go to the map server the player is on now.
        player->EndChangeMap();
        switch (result) {
        case kChangeMapKeepPlaying: continue;
        case kChangeMapStopping: return EStep::Stop;
        case kChangeMapSlotDeleted: return EStep::Login;
        default: return EStep::Logout;
        }
    }
}

int PlayerGameLogic::WaitForChangeMap(PlayerObj* player) {
    Log4Vorn::Instance().LogWarn(Tag(player), Number(player), "%d 等待开始切换地图", player->GetPlayerID());
    if (!MMORPGServiceAPI::WaitForChangeMapRequest()) {
        switch (NoteFailedWait()) {
        case SYSERROR_PROCESS_EXIT:
            return kChangeMapStopping;
        case ET_LOGINSERVER_KICK:
            MMORPGServiceAPI::DeletePlayer(player, "ET_LOGINSERVER_KICK");
            return kChangeMapSlotDeleted;
        case ET_CENTER_GATE_SERVER_DISCONNECT:
            MMORPGServiceAPI::DeletePlayer(player, "RazozIdaziz Disconnect!");
            return kChangeMapSlotDeleted;
        default:
            return kChangeMapEndSession;
        }
    }
    Log4Vorn::Instance().LogWarn(Tag(player), Number(player), "%d 玩家切换地图开始 from: %d to %d", player->GetPlayerID(),
                                 player->GetMapID(), player->GetDestMapID());
    // The move itself (asking the destination, handing the player over) is not
    // served yet: the request is only logged and the player keeps playing.
    return kChangeMapKeepPlaying;
}

// ---- logout and kick --------------------------------------------------------

PlayerGameLogic::EStep PlayerGameLogic::Logout(PlayerObj* player) {
    player->SetStateText("WaitForPlayerLogoutOK");
    // Bounded, unlike the other waits without answer: see kLogoutWaitMs. A time-out
    // ends it like any other error info.
    const int32_t errorInfo =
        MMORPGService::DoCommand(paPlayerLogoutOK, kLogoutWaitMs) ? int32_t{ET_LOGINSERVER_KICK} : NoteFailedWait();
    switch (errorInfo) {
    case SYSERROR_PROCESS_EXIT:
        return EStep::Stop;
    case ET_LOGINSERVER_KICK:
        MMORPGServiceAPI::DeletePlayer(player, "WaitForPlayerLogoutOK OK");
        return EStep::Login;
    case ET_LOGINSERVER_DISCONNECT:
        return KickAndDelete(player, kKickLoginServerGone, "LoginServer Disconnect");
    case ET_CENTER_GATE_SERVER_DISCONNECT:
        return KickAndDelete(player, kKickCenterGateGone, "LoginServer Disconnect");
    default: {
        const std::string info = SafeFormat("WaitForPlayerLogoutOK Error:%d", errorInfo);
        player->SetStateText(info);
        MMORPGServiceAPI::DeletePlayer(player, info);
        return EStep::Login;
    }
    }
}

PlayerGameLogic::EStep PlayerGameLogic::KickAndDelete(PlayerObj* player, uint8_t reason, const std::string& info) {
    // A stop during the kick leaves the slot taken, as a stop during any wait does.
    if (!KickOutPlayer(player, reason)) return EStep::Stop;
    MMORPGServiceAPI::DeletePlayer(player, info);
    return EStep::Login;
}

bool PlayerGameLogic::KickOutPlayer(PlayerObj* player, uint8_t reason) {
    player->SendToRunGateKickOutPlayerNotify(reason);
    MMORPGServiceAPI::Sleep(kKickNoticeDelayMs);
    if (IsServiceStopping()) return false;
    player->SendToRunGateKickOutPlayer(reason);
    return true;
}

}  // namespace MMORPG
