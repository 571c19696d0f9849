#pragma once
// The console's handle on the central service: IServiceControl over the
// process's MMORPGService and the engines of its two listeners.
#include <atomic>
#include <mutex>

#include "console/IServiceControl.h"
#include "players/MMORPGService.h"
#include "players/PlayerGameLogic.h"

namespace MMORPG {

class IQZNetService;

class MMORPGServiceControl final : public IServiceControl {
public:
    // Installs the peer services and the players' life loop in the service.
    explicit MMORPGServiceControl(MMORPGService& service = MMORPGService::GetInstance());
    MMORPGServiceControl(const MMORPGServiceControl&) = delete;
    MMORPGServiceControl& operator=(const MMORPGServiceControl&) = delete;

    // A port outside 0..65535 fails (logged once per bad value) instead of
    // being cut to 16 bits and opening some other port.
    bool Start(int32_t maxClients, int32_t runGatePort, int32_t runGateThreads, int32_t mapPort, int32_t mapThreads,
               const std::string& centerIP, int32_t centerPort) override;
    void StartPackProcessThread() override { m_Service.StartPackProcessThread(); }
    void Stop() override { m_Service.Stop(); }
    bool IsStarted() const override { return m_Service.IsStarted(); }
    int32_t PlayerCount() const override { return m_Service.GetOnlinePlayerCount(); }

    void SetLoginQueueCount(int32_t count) override { m_Service.SetPlayerLoginQueueCount(count); }
    void SetRefreshPlayerQueueInterval(uint32_t ms) override { m_Service.SetRefreshPlayerQueueInterval(ms); }
    void SetServerSupportTime(uint32_t ms) override { m_Service.SetServerSupportTime(ms); }
    void SetServerNO(int32_t number) override { m_Service.SetServerNO(number); }
    void SetLineNO(int32_t lineNO) override { m_Service.SetLineNO(lineNO); }
    void SetGrading(bool on) override { m_Service.SetGrading(on); }

    void SetEngineOption(EEngine engine, int32_t id, int64_t value) override;
    uint64_t GetEngineStatistic(EEngine engine, int32_t id) const override;
    bool SendToDataServer(const void* data, int length, uint8_t packType) override {
        return m_Service.SendToDataServer(data, length, packType);
    }
    void AddLinkFigures(BaseInfoReply& reply) override;

    WatchFigures GetWatchFigures() override;
    bool RequestPlayerWatch(PlayerWindow pool, PlayerWindow online) override;
    std::shared_ptr<const PlayerWatchCopy> LatestPlayerWatch() const override;
    bool FindPlayer(const std::string& accID, std::function<void(int32_t poolIndex)> answer) override;
    bool KickPlayers(const std::vector<int32_t>& poolIndexes, uint8_t reason) override;
    bool WatchPlayer(int32_t poolIndex) override;
    bool KickRunGate(int32_t poolIndex) override;
    bool ResetMapPlayers() override;
    void ClearGrade() override;
    void SetAllServerVersion(int32_t version) override { m_Service.SetAllServerVersion(version); }
    bool DeleteFamily(uint32_t family) override;

private:
    IQZNetService& Engine(EEngine engine) const;
    bool PortsValid(int32_t runGatePort, int32_t mapPort, int32_t centerPort);

    MMORPGService& m_Service;
    PlayerGameLogic m_GameLogic;  // the context of every slot's loop
    bool m_BadPortLogged = false;
    // The scheduler thread writes the copy, the console thread reads it.
    mutable std::mutex m_WatchLock;
    std::shared_ptr<const PlayerWatchCopy> m_PlayerWatch;
    std::atomic<bool> m_WatchAsked{false};  // one copy in the making at a time
};

}  // namespace MMORPG
