#pragma once
// The real center gate service in the central service of PeerFixture: packets
// from the login server and the center gate handed to it as the scheduler
// hands them, and what it sends read from the server core's send queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/PlayerActions.h"
#include "net/WireFrames.h"
#include "packet/PackDir.h"
#include "peers/CenterGateServerService.h"
#include "peers/PeerFixture.h"

namespace MMORPG {

class CenterGateFixture : public PeerFixture {
protected:
    void SetUp() override {
        PeerFixture::SetUp();
        gateService = UseReal<CenterGateServerService>(EPeerService::CenterGateServer);
    }

    // A packet from `src` over the center-gate link.
    void From(uint8_t src, uint32_t sessionID, uint8_t packType, const std::string& body, uint16_t playerIndex = 0) {
        Deliver(*gateService, CENTERGATESERVER_TO_RAZOZIDAZIZ, 0, MakeHead(packType, src, stBalanceServer, sessionID, playerIndex),
                body);
    }
    void FromLogin(uint32_t sessionID, uint8_t packType, const std::string& body) { From(stLoginServer, sessionID, packType, body); }

    // Everything the services pushed for sending since the last call.
    std::vector<ReceivedPacket> Sent() { return TakeAll(service->GetServerCore().GetSendQueue()); }
    // Only the packets for map servers (a player flow may also talk to its RunGate).
    std::vector<ReceivedPacket> SentToMapServers() {
        std::vector<ReceivedPacket> out;
        for (auto& p : Sent())
            if (p.dir == BALANCESERVER_TO_MAPSERVER) out.push_back(p);
        return out;
    }

    // One answer tick: queued answers reach the flows that wait.
    void AnswerTick() { After(MMORPGService::kAnswerTickMs + 1); }

    CenterGateServerService* gateService = nullptr;
};

}  // namespace MMORPG
