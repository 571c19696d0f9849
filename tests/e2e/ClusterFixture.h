#pragma once
// The real routeserver process against the simulated cluster: the sim's center
// gate (with its login, data and game servers) and map servers run in this
// process on loopback, and a scripted RunGate speaks for the clients byte by
// byte. Helpers log clients in, wait for the maps, and read the server's logs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/RouteServerFixture.h"
#include "e2e/ScriptedPeer.h"
#include "packet/ByteIO.h"
#include "packet/PacketTypes.h"
#include "records/MapServerRecords.h"
#include "records/RunGateRecords.h"
#include "sim/SimCluster.h"

namespace MMORPG {

constexpr std::chrono::milliseconds kWait{kStartMs};

// Kick reasons a RunGate sees.
constexpr uint8_t kNotReady = 4;
constexpr uint8_t kPoolFull = 7;
constexpr uint8_t kUnroutable = 91;
constexpr uint8_t kLoginServerGone = 94;
constexpr uint8_t kCenterGateGone = 95;
constexpr uint8_t kDisconnectAll = 103;

inline bool IsInner(const sim::SimPacket& p, uint8_t subType) {
    return p.head.Type == atInner && !p.body.empty() && p.body[0] == subType;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

// The client message 1, 4, reason: a kick notice (atNormal) or the RunGate
// kick itself (atKickOutPlayer).
inline bool IsKick(const sim::SimPacket& p, uint8_t type, uint32_t sessionID, uint8_t reason) {
    return p.head.Type == type && p.head.SessionID == sessionID && p.body == std::vector<uint8_t>{1, 4, reason};
}

struct ClusterSetup {
    int maps = 1;   // sim map servers (MapIDs 101, 201, ... then the lines 901, 902, ...)
    int lines = 1;
    bool loginWaitsForMapServer = false;  // true: logins stay in their wait (no map server answer is processed yet)
    int poolSize = 2;
    int lineNO = 5;
    bool simMapServers = true;  // false: the sim's map servers never reach the route server (the test speaks for them)
    std::string extraConfig = {};  // further "key=value\n" lines of Config/Config.ini
};

// One client's login as its RunGate sees it.
struct ClientLogin {
    uint16_t index = 0;  // in the RunGate
    bool accepted = false;
    uint32_t sessionID = 0;
    uint32_t poolIndex = 0;
    uint8_t refusal = 0;
};

class RouteServerCluster : public RouteServerProcess {
protected:
    void StartCluster(const ClusterSetup& setup) {
        m_Setup = setup;
        m_MaxClients = setup.poolSize;
        sim::SimOptions o;
        o.centerPort = 0;
        o.runGatePort = m_RunGatePort;
        o.mapServerPort = setup.simMapServers ? m_MapPort : m_NoMapServers.Port();
        o.players = 0;
        o.runGates = 0;
        o.maps = setup.maps;
        o.lines = setup.lines;
        o.loginWaitsForMapServer = setup.loginWaitsForMapServer;
        m_Cluster = std::make_unique<sim::SimCluster>(o);
        std::string error;
        ASSERT_TRUE(m_Cluster->Start(&error)) << error;
        WriteConfig(m_Cluster->CenterGatePort(), "edtLineNO=" + std::to_string(setup.lineNO) + "\n" + setup.extraConfig);
        Start({"autostart", "a", "b"});
        ASSERT_TRUE(WaitUntil([&] { return Center().IsLinked(); }, kStartMs)) << Output();
        ASSERT_TRUE(m_Gate.Connect(m_RunGatePort, kStartMs)) << "RunGate listener\n" << Output();
    }

    void TearDown() override {
        if (!m_Cluster) return;
        // Whatever the flows are doing, the server stops in order.
        StopWith(SIGTERM);
        const sim::SimReport report = m_Cluster->Report();
        const uint64_t unchecked = m_DataServerChecksOff ? Data().Counters().Get().errors : 0;
        EXPECT_EQ(report.errors - unchecked, 0u) << report.text;
        EXPECT_EQ(m_Gate.Errors(), 0u) << "broken frames to the RunGate";
    }

    sim::SimCenterGate& Center() { return m_Cluster->CenterGate(); }
    sim::SimPeer& Login() { return Center().LoginServer(); }
    sim::SimPeer& Data() { return Center().DataServer(); }
    sim::SimPeer& Game() { return Center().GameServer(); }
    int32_t LineIndex() const { return m_Setup.lineNO - 1; }

    // Every sim map is initialised and its data saved, as the login server
    // learns it for the `round`-th time (a new round after each center gate loss).
    void WaitMapsReady(size_t round = 1) {
        for (const sim::SimMapSpec& m : sim::ScenarioMaps(m_Setup.maps, m_Setup.lines)) WaitMapReady(m.mapID, round);
    }
    void WaitMapReady(uint32_t mapID, size_t round = 1) {
        const auto init = [&](const sim::SimPacket& p) {
            return p.head.SrcServerType == stMapServer && IsInner(p, mgMapInitOK) && sim::ReadU32(p.body, 1) == mapID;
        };
        const auto saved = [&](const sim::SimPacket& p) {
            return p.head.SrcServerType == stDataServer && IsInner(p, 81) && sim::ReadU32(p.body, 3) == mapID;
        };
        ASSERT_TRUE(Login().Log().WaitForCount(init, round, kWait)) << "map " << mapID << " init\n" << InfoLog();
        ASSERT_TRUE(Login().Log().WaitForCount(saved, round, kWait)) << "map " << mapID << " save";
    }

    // Announces a client at `index` of `gate` and waits for the route server's
    // answer: the pool index once the login server gave a session, or a refusal.
    ClientLogin LogIn(ScriptedPeer& gate, uint16_t index, const std::string& ip = "10.9.8.7") {
        tagRunGateToGameServerPlayerLoginReq req;
        req.IndexInRunGate = index;
        std::memcpy(req.IP, ip.data(), std::min(ip.size(), sizeof req.IP - 1));
        const size_t mark = gate.Mark();
        gate.Send(atPlayerLogin, 0, index, sim::Encode(req));
        const auto answer = gate.WaitFor(
            [index](const sim::SimPacket& p) {
                return p.head.PlayerIndex == index && ((p.head.Type == atPlayerLogin && p.body.size() == 4) ||
                                                       (p.head.Type == atKickOutPlayer && p.head.SessionID == 0));
            },
            mark, kWait);
        ClientLogin login;
        login.index = index;
        if (!answer) {
            ADD_FAILURE() << "no answer to the login of client " << index;
        } else if (answer->head.Type == atPlayerLogin) {
            login.accepted = true;
            login.sessionID = answer->head.SessionID;
            login.poolIndex = sim::ReadU32(answer->body, 0);
        } else {
            EXPECT_EQ(answer->body.size(), 3u);
            login.refusal = answer->body.size() == 3 ? answer->body[2] : 0;
        }
        return login;
    }

    // A login the login server has seen completed: the route server sent its
    // login-done notice.
    ClientLogin LogInAndPlay(uint16_t index) {
        const ClientLogin login = LogIn(m_Gate, index);
        EXPECT_TRUE(login.accepted) << "refused with " << int{login.refusal};
        EXPECT_TRUE(WaitLoginDone(login.sessionID));
        return login;
    }
    bool WaitLoginDone(uint32_t sessionID) {
        return Login().Log().WaitForCount(
            [sessionID](const sim::SimPacket& p) {
                return p.head.SessionID == sessionID && p.head.Type == atInner && p.body == std::vector<uint8_t>{1, 0};
            },
            1, kWait);
    }

    // The pool is balanced: every slot takes a client again, and one more is
    // refused as the pool is full. Clients take the RunGate indexes from `firstIndex`.
    void ExpectEverySlotFree(uint16_t firstIndex) {
        std::vector<uint32_t> slots;
        for (int i = 0; i < m_Setup.poolSize; ++i) {
            const ClientLogin login = LogIn(m_Gate, static_cast<uint16_t>(firstIndex + i));
            EXPECT_TRUE(login.accepted) << "slot " << i << " refused with " << int{login.refusal};
            slots.push_back(login.poolIndex);
        }
        std::sort(slots.begin(), slots.end());
        EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end()) << "a slot was handed out twice";
        EXPECT_EQ(LogIn(m_Gate, static_cast<uint16_t>(firstIndex + m_Setup.poolSize)).refusal, kPoolFull);
    }

    // The line the player manager writes when it frees a sim session's slot
    // (the sim names player and account after the SessionID).
    static std::string DeleteLine(uint32_t sessionID, const std::string& info) {
        const std::string id = std::to_string(sessionID);
        return "PlayerManager::DeletePlayer,SessionID = " + id + ", Playerid = " + id + ",AccID = SimAcc" + id +
               ", info = " + info;
    }
    size_t InfoLogCount(const std::string& text) const {
        const std::string log = InfoLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool WaitInfoLog(const std::string& text) {
        return WaitUntil([&] { return InfoLog().find(text) != std::string::npos; }, kStartMs);
    }
    // Every line logged so far: each level writes to a file of its group.
    std::string ServerLogs() const {
        const auto file = [&](const char* name) { return TempFolder::Read(m_Dir.Path() / "ServerLog" / name); };
        return file("Info.log") + file("Warn.log") + file("Error.log");
    }
    size_t LogCount(const std::string& text) const {
        const std::string log = ServerLogs();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool WaitLog(const std::string& text) {
        return WaitUntil([&] { return ServerLogs().find(text) != std::string::npos; }, kStartMs);
    }

    ClusterSetup m_Setup;
    sim::RefusingPort m_NoMapServers;
    // The sim's data server checks player data in its own format; a test that
    // sends data of its own switches those checks off.
    bool m_DataServerChecksOff = false;
    std::unique_ptr<sim::SimCluster> m_Cluster;
    ScriptedPeer m_Gate{stRunGate};
};

}  // namespace MMORPG
