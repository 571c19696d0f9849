#pragma once
// The central service over real links: a fake center gate, RunGate and map
// server peers on loopback, recording peer services, a manual clock, and a
// local thread manager. By default the scheduler runs on the test thread
// (RunOnce drives it pass by pass) while the server core's threads run for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "players/BaseService.h"
#include "players/MMORPGService.h"
#include "net/EngineProbe.h"
#include "net/FakeCenterGate.h"
#include "net/TestPeer.h"
#include "net/WireFrames.h"
#include "packet/MMORPGPacket.h"
#include "runtime/Clock.h"
#include "runtime/ThreadManager.h"
#include "support/LogCapture.h"

namespace MMORPG {

// A peer service that keeps what it is given.
class RecordingService : public BaseService {
public:
    using BaseService::BaseService;
    void ProcessPack(PacketPtr packet) override {
        received.push_back({packet->GetPackDir(), packet->GetClientIndex(), packet->GetPackHead(),
                            std::string(reinterpret_cast<const char*>(packet->GetData()), static_cast<size_t>(packet->GetLength()))});
        count.fetch_add(1);
        if (onPack) onPack(*packet);
    }
    std::vector<ReceivedPacket> received;  // read it once the scheduler has stopped
    std::atomic<int> count{0};
    std::function<void(MMORPGPacket&)> onPack;  // after recording, on the dispatching thread
};

// The map server service's registry as far as the service reaches into it.
// A registry without maps: only its broadcasts are recorded.
class RecordingMapService : public RecordingService, public IMapRegistry {
public:
    using RecordingService::RecordingService;
    IMapRegistry* GetMapRegistry() override { return this; }
    int32_t GetMapIndexByMapID(uint32_t) override { return -1; }
    uint32_t GetMapSerialByMapID(uint32_t) const override { return 0; }
    int32_t GetLineIDByMapID(uint32_t) override { return -1; }
    std::optional<uint32_t> GetLineMapID(uint32_t, int32_t) override { return std::nullopt; }
    bool IsMapRegistered(uint32_t) const override { return false; }
    void SetMapIDDataSaved(uint32_t) override {}
    void ClearAllMaps() override {}
    bool SendNumberToMapServer(int32_t, int32_t) override { return false; }
    int SendToAllMapServer(const void* data, int length, uint8_t packType) override {
        broadcasts.push_back({std::string(static_cast<const char*>(data), static_cast<size_t>(length)), packType});
        return 1;
    }
    struct Broadcast {
        std::string payload;
        uint8_t packType;
    };
    std::vector<Broadcast> broadcasts;
};

class ServiceRig : public ::testing::Test {
protected:
    using Flow = std::function<void(PlayerObj&)>;

    void SetUp() override {
        startCount = MMORPGPacket::GetInUseCount();
        service->SetPlayerLifeHook([this](PlayerObj* p) {
            if (flow) flow(*p);
        });
        auto mapService = std::make_unique<RecordingMapService>(service.get());
        mapServer = mapService.get();
        service->SetPeerService(EPeerService::MapServer, std::move(mapService));
        runGate = Install<RecordingService>(EPeerService::RunGate);
        centerGate = Install<RecordingService>(EPeerService::CenterGateServer);
    }

    void TearDown() override {
        peers.clear();
        service->Stop();
        threads.ExitAll();
        service.reset();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), startCount) << "every packet is back in the pool";
    }

    template <class S>
    S* Install(EPeerService which) {
        auto s = std::make_unique<S>(service.get());
        S* raw = s.get();
        service->SetPeerService(which, std::move(s));
        return raw;
    }

    // Started with `pool` player slots and the scheduler on this thread; the
    // center gate has accepted the link.
    void StartHere(int32_t pool) {
        service->SetSchedulerOnCallerThread(true);
        ASSERT_TRUE(service->Start(pool, 0, 1, 0, 1, "127.0.0.1", gate.Port()));
        ASSERT_TRUE(gate.Accept());
    }
    // The server core's threads and the packet-process thread.
    void RunThreads() {
        service->StartPackProcessThread();
        threads.StartAll();
        threadsRunning = true;
    }
    void Passes(int n) {
        for (int i = 0; i < n; ++i) service->RunOnce();
    }
    // Packets the service has taken from the receive queue so far.
    uint64_t Taken() { return service->GetServerCore().GetRecvCounter().GetTotalCount(); }
    // Runs passes until the service has taken `count` packets in all and none
    // waits: a pass takes only what the queue held when it began, and a frame a
    // test peer wrote may reach the queue after a pass has begun.
    void PassUntilTaken(uint64_t count) {
        ASSERT_TRUE(EngineProbe::WaitUntil([&] {
            Passes(1);
            return Taken() >= count && service->GetServerCore().GetRecvQueueCount() == 0;
        }));
    }
    // Moves the clock, then runs one pass.
    void After(uint32_t ms) {
        clock->Advance(ms);
        service->RunOnce();
    }

    // The engine's own slots are read, not the listener's online list: that
    // belongs to the framing thread.
    TestPeer& Connect(INetProcess& listener) { return *ConnectQuietly(listener).first; }
    TestPeer& ConnectRunGate() { return Connect(service->GetServerCore().GetRunGateCore()); }
    TestPeer& ConnectMapServer() { return Connect(service->GetServerCore().GetMapServerCore()); }
    // Connected and taken up by the listener, so that packets can be written
    // to it, whether or not the packet-process thread runs yet (it is stood in
    // for until it does); returns the connection's slot.
    std::pair<TestPeer*, uint32_t> ConnectQuietly(INetProcess& listener) {
        IQZNetService& engine = listener.Engine();
        auto valid = [&] {
            std::vector<uint32_t> slots;
            for (uint32_t i = 0; i < engine.GetStatistic(nsMaxClient); ++i)
                if (engine.GetClient(i)->IsValid()) slots.push_back(i);
            return slots;
        };
        const std::vector<uint32_t> before = valid();
        peers.push_back(std::make_unique<TestPeer>(listener.GetPort()));
        EXPECT_TRUE(peers.back()->Connected());
        uint32_t slot = UINT32_MAX;
        EXPECT_TRUE(EngineProbe::WaitUntil([&] {
            for (uint32_t i : valid())
                if (std::find(before.begin(), before.end(), i) == before.end()) slot = i;
            return slot != UINT32_MAX;
        }));
        EXPECT_TRUE(EngineProbe::WaitUntil([&] {
            if (!threadsRunning) listener.ProcessMessages();
            const IQZNetClient* client = slot == UINT32_MAX ? nullptr : engine.GetClient(slot);
            const auto* object = client ? static_cast<const IServerObj*>(client->GetUserData()) : nullptr;
            return object && object->GetSerial() == client->GetConnectionSerial();
        }));
        return {peers.back().get(), slot};
    }
    int SendQueueCount() { return service->GetServerCore().GetSendQueueCount(); }
    int CenterGateQueueCount() { return service->GetServerCore().GetCenterGateCore().SendQueueCount(); }

    // One frame from a peer: its header and body.
    static ReceivedPacket ReadPacket(TestPeer& peer) {
        ReceivedPacket out{};
        const std::string prefix = peer.Read(6);
        if (prefix.size() != 6) return out;
        uint32_t length = 0;
        std::memcpy(&length, prefix.data() + 2, 4);
        const std::string payload = peer.Read(length);
        if (payload.size() < sizeof(tagPackHead)) return out;
        std::memcpy(static_cast<void*>(&out.head), payload.data(), sizeof(tagPackHead));
        out.body = payload.substr(sizeof(tagPackHead));
        return out;
    }
    // The center gate's payloads so far, as header and body.
    std::vector<ReceivedPacket> GatePackets(size_t count) {
        std::vector<ReceivedPacket> out;
        for (const auto& payload : gate.ReadPayloads(count)) {
            ReceivedPacket p{};
            std::memcpy(static_cast<void*>(&p.head), payload.data(), sizeof(tagPackHead));
            p.body.assign(payload.begin() + sizeof(tagPackHead), payload.end());
            out.push_back(p);
        }
        return out;
    }

    int32_t startCount = 0;
    ScopedManualClock clock{1000};
    LogCapture log;
    FakeCenterGate gate;
    ThreadManager threads;
    bool threadsRunning = false;
    std::unique_ptr<MMORPGService> service = std::make_unique<MMORPGService>(threads);
    RecordingService* runGate = nullptr;
    RecordingMapService* mapServer = nullptr;
    RecordingService* centerGate = nullptr;
    Flow flow;
    std::vector<std::unique_ptr<TestPeer>> peers;
};

}  // namespace MMORPG
