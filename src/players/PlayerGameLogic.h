#pragma once
// The life of every player slot, run on the slot's micro-process: wait for a
// completed login, play (serve changes of map), wait for the logout, give the
// slot back, start again. One object is the context of every slot's loop.
//
// Threads: the scheduler thread only (every operation runs inside a player's
// micro-process); the last error info is atomic so the console may read it.
#include <atomic>
#include <cstdint>
#include <string>

namespace MMORPG {

class MMORPGService;
class PlayerObj;

class PlayerGameLogic {
public:
    // How long the notice of a kick has to reach the client before the RunGate drops it.
    static constexpr uint32_t kKickNoticeDelayMs = 1000;
    // The logout wait is answered by nobody, only ended by the next error notice;
    // after a lost login server none may ever come, so the slot is freed after this.
    static constexpr uint32_t kLogoutWaitMs = 60000;

    // Kick reasons of the flows.
    static constexpr uint8_t kKickLoginWaitError = 64;
    static constexpr uint8_t kKickLoginServerGone = 94;
    static constexpr uint8_t kKickCenterGateGone = 95;

    // Results of WaitForChangeMap.
    static constexpr int kChangeMapStopping = -1;
    static constexpr int kChangeMapSlotDeleted = 0;
    static constexpr int kChangeMapKeepPlaying = 1;
    static constexpr int kChangeMapEndSession = 2;
    // A wait of the change of map ended as it should: the flow goes on.
    static constexpr int kChangeMapGoOn = 3;

    PlayerGameLogic() = default;
    PlayerGameLogic(const PlayerGameLogic&) = delete;
    PlayerGameLogic& operator=(const PlayerGameLogic&) = delete;

    // Makes RunPlayer the life of every player slot of the service.
    void Install(MMORPGService& service);

    // The slot's endless loop; returns only when the service stops.
    void RunPlayer(PlayerObj* player);
    // Tells the client why, gives the notice a second, then makes the RunGate
    // drop the client. False when the service began to stop meanwhile (the
    // RunGate is then not told).
    bool KickOutPlayer(PlayerObj* player, uint8_t reason);
    // Waits for one change-map request: -1 service stopping, 0 slot already
    // given back, 1 keep playing, 2 end the session.
    int WaitForChangeMap(PlayerObj* player);

    // Why the last failed wait of any slot ended.
    int32_t GetLastErrorInfo() const { return m_LastErrorInfo.load(std::memory_order_relaxed); }

private:
    enum class EStep { Login, Gaming, Logout, Stop };

    EStep WaitForLogin(PlayerObj* player);
    EStep EndFailedLogin(PlayerObj* player, int32_t errorInfo);
    void OnLoginOK(PlayerObj* player);
    EStep PlayGame(PlayerObj* player);
    EStep Logout(PlayerObj* player);

    // The change of map, step by step; each returns a WaitForChangeMap result
    // or kChangeMapGoOn.
    int EndChangeMapRequestWait(PlayerObj* player, int32_t errorInfo);
    static bool ChooseDestination(PlayerObj* player);
    // `sessionEnd` keeps a session-ending error info (163, 164, 165) that a wait
    // of the move could only restart on; it is answered again after the move.
    int ChangeMap(PlayerObj* player, int32_t& sessionEnd);
    int AskDestination(PlayerObj* player, int32_t& sessionEnd);
    int MovePlayer(PlayerObj* player, int32_t& sessionEnd);
    int WaitForArrival(PlayerObj* player, int32_t& sessionEnd);
    int32_t NoteFailedMoveWait(int32_t& sessionEnd);
    static void FinishChangeMap(PlayerObj* player);
    static void SendLineChangeNotice(PlayerObj* player, bool kind);
    // Kicks and gives the slot back; Stop when the service stopped during the kick.
    // `passedOn`: the login server decided the kick (it counted nothing here).
    EStep KickAndDelete(PlayerObj* player, uint8_t reason, const std::string& info, bool passedOn = false);
    // Notes why the current wait failed and returns it.
    int32_t NoteFailedWait();

    std::atomic<int32_t> m_LastErrorInfo{0};
};

}  // namespace MMORPG
