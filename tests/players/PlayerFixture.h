#pragma once
// A central service that is never started, so every packet a player slot or
// the manager pushes stays in the server core's send queue, where the test
// reads it back: header, direction, connection and body. Time runs on the
// manual clock; every packet must be back in the pool at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "players/MMORPGService.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/Clock.h"
#include "runtime/ThreadManager.h"
#include "support/LogCapture.h"

namespace MMORPG::playertest {

inline std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::string U16(uint16_t v) { return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
inline std::string U32(uint32_t v) {
    return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)});
}

// One packet as it left for the send thread.
struct Sent {
    tagPackHead head;
    int dir;
    uint32_t client;
    std::string body;
};

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override { startCount = MMORPGPacket::GetInUseCount(); }
    void TearDown() override {
        Drain();
        service.reset();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), startCount) << "every packet is back in the pool";
    }

    PlayerManager& Players() { return service->GetPlayerManager(); }

    // A slot whose client sits at `indexInRunGate` of RunGate connection `runGate`.
    PlayerObj* Connected(int32_t runGate, int32_t indexInRunGate, uint32_t sessionID = 0x1234) {
        PlayerObj* player = Players().AllocPlayer();
        if (!player) return nullptr;
        player->SetRunGate(runGate, IServerObj::kFirstSerial);
        player->SetIndexInRunGate(indexInRunGate);
        player->SetSessionID(sessionID);
        return player;
    }
    // ... and named by the login server, as the per-second work sees players.
    PlayerObj* Named(uint32_t playerID, int32_t runGate = 1, int32_t indexInRunGate = 0) {
        PlayerObj* player = Connected(runGate, indexInRunGate, 0x100 + playerID);
        if (!player) return nullptr;
        player->SetPlayerID(playerID);
        player->SetAccID("Acc" + std::to_string(playerID));
        player->SetName("Name" + std::to_string(playerID));
        Players().MakePlayerSessionIDIndex(player);
        Players().AddPlayerIDIndex(player);
        Players().AddNameIndex(player);
        Players().AddAccIDIndex(player);
        return player;
    }

    // Every packet pushed so far, oldest first; each goes back to the pool.
    std::vector<Sent> Drain() {
        std::vector<Sent> out;
        CThreadQueue<MMORPGPacket>& queue = service->GetServerCore().GetSendQueue();
        while (MMORPGPacket* packet = queue.Pop()) {
            out.push_back({packet->GetPackHead(), packet->GetPackDir(), packet->GetClientIndex(),
                           std::string(reinterpret_cast<const char*>(packet->GetData()),
                                       static_cast<size_t>(packet->GetLength()))});
            FreePacket(packet);
        }
        return out;
    }

    int32_t startCount = 0;
    ScopedManualClock clock{1000};
    LogCapture log;
    ThreadManager threads;
    std::unique_ptr<MMORPGService> service = std::make_unique<MMORPGService>(threads);
};

}  // namespace MMORPG::playertest
