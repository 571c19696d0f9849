// Inputs the peer services fuzz target found harmful, kept as plain tests
// (the unit tests also run under ASan, where a stray read fails them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peers/MapServerServiceFixture.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "records/PlayerRecords.h"

namespace MMORPG::maptest {
namespace {

constexpr uint32_t kSession = 0x4242;

class PeerFuzzFindingsTest : public MapRegistryTest {
protected:
    void SetUp() override {
        MapRegistryTest::SetUp();
        service->GetPlayerManager().SetPoolSize(2);
    }
    void TearDown() override {
        CThreadQueue<MMORPGPacket>& queue = service->GetServerCore().GetSendQueue();
        while (MMORPGPacket* packet = queue.Pop()) FreePacket(packet);
    }

    PlayerObj& Player() {
        PlayerObj* p = service->GetPlayerManager().AllocPlayer();
        EXPECT_NE(p, nullptr);
        p->SetRunGate(1, IServerObj::kFirstSerial);
        p->SetIndexInRunGate(5);
        p->SetSessionID(kSession);
        p->SetPlayerID(900);
        p->SetAccID("acc900");
        service->GetPlayerManager().MakePlayerSessionIDIndex(p);
        return *p;
    }
};

// A change-map login whose account data is empty (or shorter than the
// account record) leaves the account zero instead of reading past the packet.
TEST_F(PeerFuzzFindingsTest, ChangeMapLoginWithoutAccountDataLeavesTheAccountEmpty) {
    AddMap(1, {.mapID = 101, .dataMapID = 11});
    PlayerObj& player = Player();
    for (const std::string& account : {std::string(), std::string("short")}) {
        player.GetAccount().SetAccName("before");
        player.GetAccount().Value131 = 77;
        const std::string stream = U32(0) + Bytes({0}) + "data";
        const std::string body = Bytes({19}) + U32(101) + U32(static_cast<uint32_t>(stream.size())) + stream +
                                 U32(static_cast<uint32_t>(account.size())) + account;
        Feed(*maps, 1, atInner, body, kSession);

        const tagDSAccount& after = player.GetAccount();
        const tagDSAccount zero{};
        EXPECT_EQ(std::memcmp(&after, &zero, sizeof zero), 0) << "account of " << account.size() << " bytes";
        EXPECT_EQ(player.GetMapID(), 101u);
    }
}

}  // namespace
}  // namespace MMORPG::maptest
