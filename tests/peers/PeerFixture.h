#pragma once
// The central service of ServiceRig with real peer services in place of the
// recording ones, packets handed to a service as the scheduler hands them,
// player slots left as the login server leaves them, and flows that record
// how each of their waits ended. Bytes on the wire are built by hand here so
// that tests check the layout independently of the records under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "players/MMORPGService.h"
#include "players/MMORPGServiceAPI.h"
#include "players/ServiceRig.h"
#include "packet/MMORPGPacket.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"

namespace MMORPG {

inline std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::string LE16(uint16_t v) { return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
inline std::string LE32(uint32_t v) {
    return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)});
}

class PeerFixture : public ServiceRig {
protected:
    // How one wait of a flow ended.
    struct Answer {
        int32_t pool;
        bool answered;  // the awaited action came
        int32_t errorInfo;
    };

    // Replaces the rig's recording service of `which` with the real S (before Start).
    template <class S>
    S* UseReal(EPeerService which) {
        if (which == EPeerService::RunGate) runGate = nullptr;
        if (which == EPeerService::CenterGateServer) centerGate = nullptr;
        if (which == EPeerService::MapServer) mapServer = nullptr;
        return Install<S>(which);
    }

    // One packet as the scheduler hands it to a service: header, direction,
    // the connection it came over, body.
    static void Deliver(BaseService& to, int dir, uint32_t client, const tagPackHead& head, const std::string& body) {
        PacketPtr packet(AllocPacket());
        packet->SetPackHead(&head);
        packet->SetPackDir(dir);
        packet->SetClientIndex(client);
        packet->SetClientSerial(IServerObj::kFirstSerial);  // as over the slot's first connection
        packet->ReadData(body.data(), static_cast<int>(body.size()));
        to.ProcessPack(std::move(packet));
    }

    PlayerManager& Players() { return service->GetPlayerManager(); }

    // A slot as the login server leaves it: SessionID, player and account
    // indexed, the client at `indexInRunGate` of RunGate `runGate`.
    PlayerObj* Named(uint32_t sessionID, uint32_t playerID, int32_t runGate, int32_t indexInRunGate) {
        PlayerObj* player = Players().AllocPlayer();
        if (!player) return nullptr;
        player->SetRunGate(runGate, IServerObj::kFirstSerial);
        player->SetIndexInRunGate(indexInRunGate);
        player->SetSessionID(sessionID);
        player->SetPlayerID(playerID);
        player->SetAccID("acc" + std::to_string(playerID));
        Players().MakePlayerSessionIDIndex(player);
        Players().AddPlayerIDIndex(player);
        Players().AddAccIDIndex(player);
        return player;
    }
    // The login is complete and the player plays on map server connection `mapServerIndex`.
    static void Playing(PlayerObj* player, int32_t mapServerIndex, int32_t indexInMapServer) {
        player->SetLoginOK(true);
        player->SetMapServer(mapServerIndex, IServerObj::kFirstSerial);
        player->SetIndexInMapServer(indexInMapServer);
    }

    // Every flow waits for `action` again and again and records how each wait ended.
    void RecordAnswers(int32_t action) {
        RecordAnswers([action](int32_t) { return action; });
    }
    // The flow of each pool index waits for the action `actionOf` gives it.
    void RecordAnswers(std::function<int32_t(int32_t pool)> actionOf) {
        flow = [this, actionOf](PlayerObj& p) {
            for (;;) {
                const bool answered = MMORPGService::DoCommand(actionOf(p.GetPoolIndex()), 0);
                const int32_t errorInfo = MMORPGServiceAPI::GetLastErrorInfo();
                if (errorInfo == SYSERROR_PROCESS_EXIT) return;
                answers.push_back({p.GetPoolIndex(), answered, errorInfo});
            }
        };
    }
    // Moves time answer tick by answer tick until the flows recorded `count`
    // answers in all (or a bound of ticks passed).
    void DeliverAnswers(size_t count) {
        for (int tick = 0; tick < 50 && answers.size() < count; ++tick) {
            After(MMORPGService::kAnswerTickMs);
            Passes(1);
        }
    }

    std::vector<Answer> answers;
};

}  // namespace MMORPG
