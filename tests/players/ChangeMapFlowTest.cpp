// The change of map end to end: a player's flow on the scheduler driven pass by
// pass with the manual clock, the real map server service, and two map servers
// and a RunGate on loopback that see the bytes. Map A (101, line 0) is the
// source, map B (201, line 1) the destination.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "players/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "players/ServiceRig.h"
#include "packet/PacketTypes.h"
#include "peers/MapServerService.h"
#include "players/PlayerGameLogic.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"

namespace MMORPG {
namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string U16(uint16_t v) { return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
std::string U32(uint32_t v) {
    return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)});
}

constexpr uint32_t kSession = 0x101;
constexpr uint32_t kPlayerID = 500;
constexpr uint16_t kToConnection = 0xFFFF;

// tagMGInitMapServer with sub-type 1 or 2.
std::string Init(uint8_t subType, uint32_t mapID, uint32_t dataMapID, uint8_t lineID) {
    return Bytes({subType}) + U32(mapID) + U32(dataMapID) + std::string(10, '\0') + U16(0) + Bytes({0, lineID});
}
// The change-map request: values B=0xB, C=0xC, D=0xD, E=0xE, F=0xF, G=6, H=8, I=9, text "go".
std::string Request(uint32_t dest, uint32_t dataMapID) {
    return Bytes({12}) + U32(dataMapID) + U32(dest) + U32(0xB) + U32(0xC) + Bytes({0xD, 0xE}) + U32(0xF) + Bytes({6}) +
           U32(8) + Bytes({9}) + U16(2) + "go";
}
std::string AskAnswer(uint8_t code) { return Bytes({13}) + U32(kPlayerID) + Bytes({code, 2}) + "ok"; }
// What the source is told: tagBMCanChangeMap with the request's values and the answer's text.
std::string CanChange(uint8_t result, uint32_t dest, const std::string& text) {
    return Bytes({6, result}) + U32(dest) + U32(0xB) + U32(0xC) + Bytes({0xD, 0, 0xE, static_cast<uint8_t>(text.size())}) +
           text;
}
std::string Remap(uint16_t dest, uint8_t lineChangeFlag, uint8_t lineChangeKind) {
    const std::string stream = U32(0) + Bytes({0}) + "data";
    return Bytes({4}) + U32(kPlayerID) + U32(1) + U32(2) + U16(dest) + std::string(8, '\x03') + U32(4) +
           std::string(8, '\x05') + U32(static_cast<uint32_t>(stream.size())) + stream + U16(0) + Bytes({0, 0, 7, 7, 0}) +
           U32(6) + Bytes({lineChangeFlag, lineChangeKind, 0}) + U32(0);
}

class ChangeMapFlowTest : public ServiceRig {
protected:
    void SetUp() override {
        ServiceRig::SetUp();
        auto owned = std::make_unique<MapServerService>(service.get());
        maps = owned.get();
        service->SetPeerService(EPeerService::MapServer, std::move(owned));
        mapServer = nullptr;
        runGate->SetPrepared(true);
        centerGate->SetPrepared(true);
        logic.Install(*service);
    }

    // Both maps registered and open, the player playing on A.
    void Start() {
        StartHere(1);
        RunThreads();
        auto [rg, rgSlot] = ConnectQuietly(service->GetServerCore().GetRunGateCore());
        runGatePeer = rg;
        runGateSlot = rgSlot;
        auto [a, aSlot] = ConnectQuietly(service->GetServerCore().GetMapServerCore());
        auto [b, bSlot] = ConnectQuietly(service->GetServerCore().GetMapServerCore());
        mapA = a, slotA = aSlot, mapB = b, slotB = bSlot;
        for (auto [peer, slot, mapID, line] : {std::tuple{mapA, slotA, 101u, uint8_t{0}}, std::tuple{mapB, slotB, 201u, uint8_t{1}}}) {
            FromMap(*peer, 0, Init(1, mapID, mapID - 1, line));
            FromMap(*peer, 0, Init(2, mapID, mapID - 1, line));
            maps->SetMapDataSaved(static_cast<int32_t>(slot));
            ASSERT_EQ(Frames(*peer, 1).size(), 1u) << "the line answer";
        }
        ASSERT_TRUE(service->IsAllServiceReady());

        player = service->GetPlayerManager().AllocPlayer();
        ASSERT_NE(player, nullptr);
        player->SetRunGate(static_cast<int32_t>(runGateSlot), IServerObj::kFirstSerial);
        player->SetIndexInRunGate(20);
        player->SetSessionID(kSession);
        player->SetPlayerID(kPlayerID);
        player->SetAccID("acc");
        player->SetMapID(101);
        player->SetIndexInMapServer(40);
        service->GetPlayerManager().MakePlayerSessionIDIndex(player);
        service->GetPlayerManager().AddPlayerIDIndex(player);
        service->GetPlayerManager().AddAccIDIndex(player);
        Answer(paPlayerLoginOK, ET_ANSWER_MISMATCH);
        ASSERT_EQ(WaitAction(), paChangeMapRequest);
        ASSERT_EQ(Frames(*mapA, 1).size(), 1u) << "the player enters the world";
    }

    // One inner frame from a map server, handled by the next pass.
    void FromMap(TestPeer& peer, uint32_t session, const std::string& body) {
        const uint64_t due = Taken() + 1;
        ASSERT_TRUE(peer.Write(PacketFrame(MakeHead(atInner, stMapServer, stBalanceServer, session), body)));
        PassUntilTaken(due);
    }
    // Runs the answer tick that delivers what the service queued for the flow.
    void Tick() { After(MMORPGService::kAnswerTickMs + 1); }
    void Answer(int32_t action, int32_t errorInfo) {
        service->ServiceDoResponseActionInQueue(player, action, errorInfo);
        Tick();
    }
    int WaitAction() {
        CMicroProcess& process = *service->GetMicroProcessManager().GetProcess(player->GetPoolIndex());
        return process.GetState() == psWaitFor ? process.GetWaitAction() : 0;
    }

    // The source asks to move the player; the flow asks the destination.
    void Requested(uint32_t dest = 201, uint32_t dataMapID = 200) {
        FromMap(*mapA, kSession, Request(dest, dataMapID));
        Tick();
    }
    // ... the destination accepted and the source was told.
    void Accepted() {
        Requested();
        ASSERT_EQ(WaitAction(), paCanChangeMap);
        FromMap(*mapB, 0, AskAnswer(3));
        Tick();
        ASSERT_EQ(WaitAction(), paStartChangeMap);
    }
    // ... the source handed the player over and the remap went to the destination.
    void Moving(uint8_t lineChangeFlag = 0, uint8_t lineChangeKind = 0) {
        Accepted();
        FromMap(*mapA, kSession, Remap(201, lineChangeFlag, lineChangeKind));
        Tick();
        ASSERT_EQ(WaitAction(), paChangeMapOK);
    }
    // What the client sends for its map server meanwhile (as the RunGate service hands it on).
    void ClientSends(uint8_t n) {
        const std::string body = Bytes({5, 1, n});
        player->SendMapServerPack(body.data(), 3, atNormal);
    }

    // The next `n` frames a peer receives, heartbeats and keep-alives left out.
    static std::vector<ReceivedPacket> Frames(TestPeer& peer, size_t n) {
        std::vector<ReceivedPacket> out;
        while (out.size() < n) {
            ReceivedPacket p = ReadPacket(peer);
            if (p.head.Type == 0) break;  // nothing more came
            if (p.head.Type != atHeart && p.body != Bytes({1, 19, 0})) out.push_back(p);
        }
        return out;
    }
    // Every frame A receives before a marker sent to it now.
    std::vector<ReceivedPacket> RestOfA() {
        maps->SendNumberToMapServer(static_cast<int32_t>(slotA), 4242);
        std::vector<ReceivedPacket> out;
        for (auto next = Frames(*mapA, 1); !next.empty(); next = Frames(*mapA, 1)) {
            if (next[0].body == "4242\n") return out;
            out.push_back(next[0]);
        }
        ADD_FAILURE() << "the marker never came";
        return out;
    }
    void ExpectKeptPlayingAfterRefusal(uint8_t result, uint32_t dest, const std::string& text) {
        const auto frames = Frames(*mapA, 1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(SameHead(frames[0].head, MakeHead(atInner, stBalanceServer, stMapServer, kSession, 40)));
        EXPECT_EQ(frames[0].body, CanChange(result, dest, text));
        EXPECT_EQ(WaitAction(), paChangeMapRequest);
        EXPECT_EQ(player->GetChaningMapStep(), cmsNone);
        EXPECT_EQ(player->GetMapID(), 101u);
    }

    PlayerGameLogic logic;
    MapServerService* maps = nullptr;
    PlayerObj* player = nullptr;
    TestPeer* runGatePeer = nullptr;
    uint32_t runGateSlot = 0;
    TestPeer* mapA = nullptr;
    uint32_t slotA = 0;
    TestPeer* mapB = nullptr;
    uint32_t slotB = 0;
};

TEST_F(ChangeMapFlowTest, AnAcceptedChangeMovesThePlayerAndItsHeldBackPacketsToTheDestination) {
    Start();
    Requested();
    EXPECT_EQ(player->GetStateText(), "Wait For Map Server Return Can Change");
    ClientSends(0);  // before the acceptance: still for the source
    FromMap(*mapB, 0, AskAnswer(3));
    ClientSends(1);  // from the answer on, held back
    Tick();
    EXPECT_EQ(player->GetStateText(), "Wait For Map Server Player Start ChangeMap");
    ClientSends(2);
    const std::string remap = Remap(201, 1, 0);
    FromMap(*mapA, kSession, remap);
    Tick();
    EXPECT_EQ(player->GetStateText(), "Player Changing Map!");
    ClientSends(3);
    FromMap(*mapB, kSession, Bytes({5}) + U32(77));
    Tick();
    EXPECT_EQ(WaitAction(), paChangeMapRequest);
    EXPECT_EQ(player->GetMapID(), 201u);
    EXPECT_EQ(player->GetChaningMapStep(), cmsNone);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "state : Player Changing Map! -> Player Gaming!"));
    EXPECT_EQ(service->GetPlayerCounters().ChangeMaps(), 1u);

    const auto b = Frames(*mapB, 5);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_TRUE(SameHead(b[0].head, MakeHead(atInner, stBalanceServer, stMapServer, 0, kToConnection)));
    EXPECT_EQ(b[0].body, Bytes({7}) + U32(kPlayerID) + U32(201) + U32(0xB) + U32(0xC) + Bytes({0, 0xE, 9}) + U32(0xF) +
                             Bytes({6}) + U32(8) + U16(2) + "go");
    EXPECT_TRUE(SameHead(b[1].head, MakeHead(atInner, stBalanceServer, stMapServer, kSession, kToConnection)));
    EXPECT_EQ(b[1].body, Bytes({8}) + remap.substr(1));
    for (uint8_t n = 1; n <= 3; ++n) {
        EXPECT_TRUE(SameHead(b[1 + n].head, MakeHead(atNormal, stBalanceServer, stMapServer, kSession, 77))) << int{n};
        EXPECT_EQ(b[1 + n].body, Bytes({5, 1, n}));
    }

    const auto a = RestOfA();
    ASSERT_EQ(a.size(), 2u) << "nothing reaches the source after the acceptance";
    EXPECT_EQ(a[0].body, Bytes({5, 1, 0}));
    EXPECT_EQ(a[1].body, CanChange(3, 201, "ok"));

    const auto client = Frames(*runGatePeer, 2);
    ASSERT_EQ(client.size(), 2u);
    EXPECT_EQ(client[0].body, Bytes({1, 9, 0}));
    EXPECT_EQ(client[1].body, Bytes({2, 18, 20}) + "LineChange_lhs_31379" + Bytes({1}) + U32(1) + Bytes({0}));
    EXPECT_EQ(client[1].head.PlayerIndex, 20);
}

TEST_F(ChangeMapFlowTest, RefusalsAreToldToTheSourceAndThePlayerKeepsPlaying) {
    Start();
    // The destination MapID has no connection and the least loaded line of its
    // map is the player's own.
    Requested(999, 100);
    ExpectKeptPlayingAfterRefusal(0, 999, "");

    centerGate->SetPrepared(false);
    Requested();
    ExpectKeptPlayingAfterRefusal(1, 201, "");
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "服务器还未就绪, 不能切换地图"));
    centerGate->SetPrepared(true);

    // An unknown MapID of map 200 goes to its least loaded line, which refuses.
    Requested(999, 200);
    ASSERT_EQ(WaitAction(), paCanChangeMap);
    EXPECT_EQ(Frames(*mapB, 1).at(0).body.substr(5, 4), U32(201));
    FromMap(*mapB, 0, AskAnswer(5));
    Tick();
    ExpectKeptPlayingAfterRefusal(5, 201, "ok");
    EXPECT_EQ(service->GetPlayerCounters().ChangeMaps(), 0u) << "a refused change is no change of map";

    Requested();
    ASSERT_EQ(Frames(*mapB, 1).size(), 1u);
    Answer(paErrorNotice, ET_LOGINSERVER_KICK);  // only restarts the wait
    EXPECT_EQ(WaitAction(), paCanChangeMap);
    After(9999);
    EXPECT_EQ(WaitAction(), paCanChangeMap);
    After(2);
    ExpectKeptPlayingAfterRefusal(1, 201, "");
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "500 等待目标地图服务器返回当前玩家是否能够进入这个地图超时"));
    EXPECT_TRUE(player->IsInUse());
    Tick();  // the kick that came during the ask ends the session once the move is over
    EXPECT_FALSE(player->IsInUse());
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "info = ET_LOGINSERVER_KICK"));
}

TEST_F(ChangeMapFlowTest, AnErrorNoticeDuringTheFinalWaitFailsTheChangeEvenIfTheConfirmationFollows) {
    Start();
    Moving();
    Answer(paErrorNotice, 106);
    EXPECT_EQ(WaitAction(), paChangeMapOK) << "the confirmation may still come";
    FromMap(*mapB, kSession, Bytes({5}) + U32(77));
    Tick();
    EXPECT_EQ(WaitAction(), paPlayerLogoutOK);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "500 切换地图结果失败, 让程序继续执行, 玩家登出"));
    EXPECT_FALSE(log.Contains(ELogLevel::Warn, "-> Player Gaming!"));
}

// The destination confirms and is lost before the confirmation reaches the flow:
// its line left the registry with it, and no notice may name a line that is not.
TEST_F(ChangeMapFlowTest, ADestinationLostRightAfterItsConfirmationGetsNoLineNotice) {
    Start();
    Moving(1, 0);
    FromMap(*mapB, kSession, Bytes({5}) + U32(77));
    mapB->Close();
    ASSERT_TRUE(EngineProbe::WaitUntil([&] {
        Passes(1);
        return log.Contains(ELogLevel::Warn, "500 MapServerService change of map to 201 failed");
    }));
    Tick();
    const std::string marker = Bytes({9, 9, 9});
    player->SendRunGatePack(marker.data(), 3, atNormal, 0);
    Passes(1);
    std::vector<std::string> client;
    for (auto next = Frames(*runGatePeer, 1); !next.empty() && next[0].body != marker; next = Frames(*runGatePeer, 1))
        client.push_back(next[0].body);
    EXPECT_EQ(client, std::vector<std::string>{Bytes({1, 9, 0})}) << "the gaming notice only";
}

TEST_F(ChangeMapFlowTest, ASourceThatNeverHandsThePlayerOverEndsTheSessionAfterTenMinutes) {
    Start();
    Accepted();
    After(599999);
    EXPECT_EQ(WaitAction(), paStartChangeMap);
    After(2);
    EXPECT_EQ(WaitAction(), paPlayerLogoutOK);
    EXPECT_EQ(player->GetMapID(), 101u);
}

}  // namespace
}  // namespace MMORPG
