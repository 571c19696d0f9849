#pragma once
// The login server behind the simulated center gate. It accepts every login
// request: assigns a SessionID, tells the route server the slot's session, the
// player's identity and map login, and completes the login once the map server
// has taken the player in (or at once, for route servers that do not pass the
// map server's confirmation on). It checks the clients' packets for it in
// order per session, and answers every kick by ending the session (telling the
// client first when the route server asked for the kick).
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/SimPeer.h"
#include "sim/SimScenario.h"

namespace MMORPG::sim {

class SimLoginServer : public SimPeer {
public:
    // With `waitForMapServer` the login completes once the map server confirmed
    // the player; without, right after the map login (for route servers that do
    // not pass the confirmation on).
    SimLoginServer(SimSend send, std::vector<SimMapSpec> maps, bool waitForMapServer = true);

    // A packet from the route server addressed to the login server.
    void OnPacket(const SimPacket& packet);
    // The route server's link went away: it has logged every player out.
    void OnLinkLost();

    // Figures for the report and tests.
    uint64_t SessionsCreated() const { return m_SessionsCreated; }
    uint64_t LoginsCompleted() const { return m_LoginsCompleted; }  // the route server's login-done notices
    uint64_t KicksAnswered() const { return m_KicksAnswered; }
    uint64_t LineRegistrations() const { return m_LineRegistrations; }
    size_t OpenSessions() const { return m_OpenSessions; }
    uint64_t LateLoginDoneNotices() const { return m_LateLoginDone; }  // for sessions already ended
    uint64_t ClientPackets() const { return m_ClientPackets; }  // the clients' own packets for the login server
    uint64_t MapChangesTold() const { return m_MapChanges; }     // the route server's new MapID after a remap
    uint64_t PlayerDataReturned() const { return m_DataReturned; }  // map servers' save-out data (pack type 3)

    // What the other simulated peers may ask on the cluster's thread.
    bool IsOpen(uint32_t sessionID) const { return m_Sessions.count(sessionID) != 0; }
    // The route server's login-done notice arrived for this open session.
    bool LoginDoneSeen(uint32_t sessionID) const;
    // The MapID its map login went to; 0 for a session unknown or not sent to a map yet.
    uint32_t MapOfSession(uint32_t sessionID) const {
        const auto it = m_Sessions.find(sessionID);
        return it == m_Sessions.end() ? 0 : it->second.mapID;
    }

private:
    struct Session {
        uint32_t sessionID = 0;
        uint32_t poolIndex = 0;
        uint16_t runGate = 0;
        uint32_t mapID = 0;
        bool onMap = false;      // the map server confirmed the player
        bool loginDone = false;  // the route server's login-done notice arrived
        uint32_t nextClientSeq = 1;
    };

    void OnLoginRequest(const SimPacket& packet);
    void OnMapLoginOK(const SimPacket& packet);
    void OnInner(const SimPacket& packet);
    void OnLoginDone(const SimPacket& packet);
    void OnClientPacket(const SimPacket& packet);
    void OnMapServerPassOn(const SimPacket& packet);
    void OnKick(const SimPacket& packet);
    void OnNewMap(const SimPacket& packet);
    void OnPlayerDataReturned(const SimPacket& packet);
    void OnDisconnect(const SimPacket& packet);
    void SendIdentity(const Session& s, uint32_t n);
    void SendMapLogin(const Session& s, uint32_t n);
    void SendKickNotice(uint32_t sessionID, uint8_t reason);
    void EndSession(uint32_t sessionID, uint8_t reason);
    uint32_t ChooseMap();
    void Send(uint8_t type, uint32_t sessionID, const std::vector<uint8_t>& body);
    void Counted();

    SimSend m_Send;
    std::vector<SimMapSpec> m_Maps;
    bool m_WaitForMapServer;
    std::set<uint32_t> m_ReadyMaps;  // initialised and saved, as the passed-on records tell
    std::set<uint32_t> m_InitMaps;
    std::map<uint32_t, Session> m_Sessions;  // by SessionID
    std::map<uint32_t, uint32_t> m_ByPool;   // pool index → SessionID
    static constexpr uint32_t kFirstSession = 0x10001;
    uint32_t m_NextSession = kFirstSession;
    size_t m_NextMap = 0;
    std::atomic<uint64_t> m_SessionsCreated{0};
    std::atomic<uint64_t> m_LoginsCompleted{0};
    std::atomic<uint64_t> m_KicksAnswered{0};
    std::atomic<uint64_t> m_LineRegistrations{0};
    std::atomic<uint64_t> m_ClientPackets{0};
    std::atomic<uint64_t> m_LateLoginDone{0};
    std::atomic<uint64_t> m_MapChanges{0};
    std::atomic<uint64_t> m_DataReturned{0};
    std::atomic<size_t> m_OpenSessions{0};
};

}  // namespace MMORPG::sim
