#include "players/PlayerGameLogic.h"

#include "core/CMicroProcessManager.h"
#include "players/MMORPGService.h"
#include "players/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "packet/PacketTypes.h"
#include "records/MapServerPlayerRecords.h"
#include "players/IMapRegistry.h"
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

// The change-map flow's lines, tagged with the player.
template <class... A>
void ChangeMapLog(const PlayerObj* player, const char* format, const A&... args) {
    Log4Vorn::Instance().LogWarn(Tag(player), Number(player), format, args...);
}

// Client notice keys of a line change.
constexpr const char* kLineChangeKey = "LineChange_lhs_0";
constexpr const char* kLineChangeKeyNoKind = "LineChange_lhs_31379";

}  // namespace

void PlayerGameLogic::Install(MMORPGService& service) {
    service.SetPlayerLifeHook([this](PlayerObj* player) { RunPlayer(player); });
}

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
        return KickAndDelete(player, static_cast<uint8_t>(player->GetKickReason()), "ET_LOGINSERVER_KICK", true);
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
    // The login OK waits for the answer tick while a save-out is passed on at
    // once: a session the login server ended meanwhile is gone from its map,
    // and its kick follows.
    if (player->IsSavedOut()) {
        GetLog()->Warn("PlayerGameLogic::OnLoginOK SessionID = 0x%x saved out before its login completed: no enter-world",
                       player->GetSessionID());
    } else {
        player->SendMapServerPack(kEnterWorld, sizeof kEnterWorld, atWorldLogic);
    }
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
    ChangeMapLog(player, "%d 等待开始切换地图", player->GetPlayerID());
    if (!MMORPGServiceAPI::WaitForChangeMapRequest()) return EndChangeMapRequestWait(player, NoteFailedWait());
    ChangeMapLog(player, "%d 玩家切换地图开始 from: %d to %d", player->GetPlayerID(), player->GetMapID(),
                 player->GetDestMapID());
    if (player->GetDestMapID() == 0)
        Log4Vorn::Instance().LogError(Tag(player), Number(player), "%d 玩家切换地图错误 destMapID == 0", player->GetPlayerID());
    if (!ChooseDestination(player)) {
        ChangeMapLog(player, "%d 玩家切换地图开始, 地图不存在 from: %d to %d", player->GetPlayerID(), player->GetMapID(),
                     player->GetDestMapID());
        player->SendToMapServerCanChangeMap(tagBMCanChangeMap::kNoSuchMap);
        return kChangeMapKeepPlaying;
    }
    MMORPGService* service = player->GetService();
    if (service == nullptr || !service->IsAllServiceReady()) {
        ChangeMapLog(player, "服务器还未就绪, 不能切换地图");
        player->SendToMapServerCanChangeMap(tagBMCanChangeMap::kRefused);
        return kChangeMapKeepPlaying;
    }
    int32_t sessionEnd = 0;
    const int result = ChangeMap(player, sessionEnd);
    // A kick or a lost link during the move only restarted its waits; once the
    // move is over it ends the session as it would have before, instead of
    // being lost and leaving the slot taken for good.
    if (sessionEnd != 0 && result != kChangeMapStopping)
        service->ServiceDoResponseActionInQueue(player, paErrorNotice, sessionEnd);
    return result;
}

int PlayerGameLogic::ChangeMap(PlayerObj* player, int32_t& sessionEnd) {
    if (const int ended = AskDestination(player, sessionEnd); ended != kChangeMapGoOn) return ended;
    if (player->GetCanChangeResult() != tagBMCanChangeMap::kAccepted) {
        ChangeMapLog(player, "%d 玩家切换地图开始, 目标地图拒绝 from: %d to %d", player->GetPlayerID(), player->GetMapID(),
                     player->GetDestMapID());
        player->SendToMapServerCanChangeMap(static_cast<uint8_t>(player->GetCanChangeResult()));
        return kChangeMapKeepPlaying;
    }
    return MovePlayer(player, sessionEnd);
}

int32_t PlayerGameLogic::NoteFailedMoveWait(int32_t& sessionEnd) {
    const int32_t errorInfo = NoteFailedWait();
    if (errorInfo == ET_LOGINSERVER_KICK || errorInfo == ET_LOGINSERVER_DISCONNECT ||
        errorInfo == ET_CENTER_GATE_SERVER_DISCONNECT)
        sessionEnd = errorInfo;
    return errorInfo;
}

int PlayerGameLogic::EndChangeMapRequestWait(PlayerObj* player, int32_t errorInfo) {
    switch (errorInfo) {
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

// A destination MapID without a connection stands for its map: the least
// loaded line of it is taken, unless that is the player's own map.
bool PlayerGameLogic::ChooseDestination(PlayerObj* player) {
    MMORPGService* service = player->GetService();
    IMapRegistry* maps = service ? service->GetMapRegistry() : nullptr;
    if (maps == nullptr) return false;
    if (maps->GetMapIndexByMapID(player->GetDestMapID()) != -1) return true;
    const std::optional<uint32_t> line = maps->GetLineMapID(static_cast<uint32_t>(player->GetChangeMapValue(cmvA)), -1);
    if (!line || *line == player->GetMapID()) return false;
    player->SetDestMapID(*line);
    return true;
}

int PlayerGameLogic::AskDestination(PlayerObj* player, int32_t& sessionEnd) {
    player->SendToMapServerChangeMapAsk();
    ChangeMapLog(player, "%d 等待目标地图服务器返回, 当前玩家是否能够进入这个地图", player->GetPlayerID());
    player->SetStateText("Wait For Map Server Return Can Change");
    while (!MMORPGServiceAPI::WaitForCanChangeMap()) {
        const int32_t errorInfo = NoteFailedMoveWait(sessionEnd);
        if (errorInfo == SYSERROR_PROCESS_EXIT) return kChangeMapStopping;
        if (errorInfo == SYSERROR_TIMEOUT) {
            ChangeMapLog(player, "%d 等待目标地图服务器返回当前玩家是否能够进入这个地图超时", player->GetPlayerID());
            player->SendToMapServerCanChangeMap(tagBMCanChangeMap::kRefused);
            return kChangeMapKeepPlaying;
        }
    }
    return kChangeMapGoOn;
}

// The destination accepted: the source hands the player over, the destination
// takes it in. The player's map server traffic is held back meanwhile.
int PlayerGameLogic::MovePlayer(PlayerObj* player, int32_t& sessionEnd) {
    ChangeMapLog(player, "%d 玩家切换地图接受请求", player->GetPlayerID());
    player->SetStateText("Wait For Map Server Player Start ChangeMap");
    player->SendToMapServerCanChangeMap(tagBMCanChangeMap::kAccepted);
    while (!MMORPGServiceAPI::WaitForStartChangeMap()) {
        const int32_t errorInfo = NoteFailedMoveWait(sessionEnd);
        if (errorInfo == SYSERROR_PROCESS_EXIT) return kChangeMapStopping;
        if (errorInfo == SYSERROR_TIMEOUT || errorInfo == ET_MAPSERVER_DISCONNECT) return kChangeMapEndSession;
    }
    if (player->GetChaningMapStep() != cmsChangeMap)
        ChangeMapLog(player, "SessionID = %d,playerID = %d, curPlayer->GetChaningMapStep(%d) != cmsChangeMap(%d)",
                     player->GetSessionID(), player->GetPlayerID(), player->GetChaningMapStep(),
                     static_cast<int32_t>(cmsChangeMap));
    player->SetStateText("Player Changing Map!");
    player->SendToMapServerStartChangeMap();
    ChangeMapLog(player, "%d 等待玩家切换地图成功", player->GetPlayerID());
    if (const int ended = WaitForArrival(player, sessionEnd); ended != kChangeMapGoOn) return ended;
    FinishChangeMap(player);
    return kChangeMapKeepPlaying;
}

// Any error notice fails the change, even if the confirmation comes later.
int PlayerGameLogic::WaitForArrival(PlayerObj* player, int32_t& sessionEnd) {
    bool failed = false;
    while (!MMORPGServiceAPI::WaitForChangeMapOK()) {
        const int32_t errorInfo = NoteFailedMoveWait(sessionEnd);
        if (errorInfo == SYSERROR_PROCESS_EXIT) return kChangeMapStopping;
        failed = true;
        if (errorInfo == SYSERROR_TIMEOUT || errorInfo == ET_MAPSERVER_DISCONNECT) break;
    }
    if (!failed) return kChangeMapGoOn;
    ChangeMapLog(player, "%d 切换地图结果失败, 让程序继续执行, 玩家登出", player->GetPlayerID());
    return kChangeMapEndSession;
}

void PlayerGameLogic::FinishChangeMap(PlayerObj* player) {
    tagMGPlayerRemap remap;  // read before EndChangeMap empties it
    remap.ReadFromBuffer(player->GetRemapPack().data(), player->GetRemapPack().size());
    player->EndChangeMap();
    if (MMORPGService* service = player->GetService()) service->GetPlayerCounters().AddChangeMap();
    player->SendGamingNotice();
    if (remap.LineChangeFlag != 0) SendLineChangeNotice(player, remap.LineChangeKind != 0);
    player->SetStateText("Player Gaming!");
}

void PlayerGameLogic::SendLineChangeNotice(PlayerObj* player, bool kind) {
    MMORPGService* service = player->GetService();
    IMapRegistry* maps = service ? service->GetMapRegistry() : nullptr;
    const int32_t lineID = maps ? maps->GetLineIDByMapID(player->GetMapID()) : -1;
    // The destination was lost after it confirmed (its session ends with it):
    // there is no line to name, and -1 would reach the client as a line.
    if (lineID < 0) {
        ChangeMapLog(player, "%d line change notice not sent: MapID %d is no longer registered", player->GetPlayerID(), player->GetMapID());
        return;
    }
    tagNotifyStr line;
    line.Value = static_cast<uint32_t>(lineID);
    tagNotifyCode notice;
    notice.Key = kind ? kLineChangeKey : kLineChangeKeyNoKind;
    notice.Params.push_back(line);
    const auto bytes = notice.GetBuffer();
    player->SendRunGatePack(bytes.data(), static_cast<int>(bytes.size()), atNormal, 0);
}

// ---- logout and kick --------------------------------------------------------

PlayerGameLogic::EStep PlayerGameLogic::Logout(PlayerObj* player) {
    player->SetStateText("WaitForPlayerLogoutOK");
    player->SetLoggingOut(true);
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

PlayerGameLogic::EStep PlayerGameLogic::KickAndDelete(PlayerObj* player, uint8_t reason, const std::string& info,
                                                      bool passedOn) {
    if (!passedOn) player->CountKick(reason);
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
