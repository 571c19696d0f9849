// A player slot's packets as they leave for the send thread: headers,
// directions, connections and bytes; the change-map buffer; the kick and
// client messages; the account record; and what a reset keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/PlayerActions.h"
#include "players/ServiceRig.h"
#include "records/tagDBServerLogRec.h"
#include "net/IPackRecorder.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "records/DataServerRecords.h"
#include "peers/MapServerService.h"
#include "peers/MapServerServiceFixture.h"
#include "players/PlayerFixture.h"
#include "records/PlayerRecords.h"

namespace MMORPG::playertest {
namespace {

// The starting player sits on RunGate connection 3 at index 17 with session 0xABCD, and on map
// server connection 2 at index 40. The numbers differ from one another, so a send that puts the
// wrong one in its header is caught by the comparison.
class PlayerObjTest : public PlayerFixture {
protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        Players().SetPoolSize(4);
        // The tests below count on this player having pool index 0: the map server login, the kick
        // notice and the reset all expect that index.
        player = Connected(3, 17, 0xABCD);
        player->SetMapServer(2, IServerObj::kFirstSerial);
        player->SetIndexInMapServer(40);
    }
    // Bodies of the packets sent so far.
    std::vector<std::string> Bodies() {
        // Drain empties the queue as it reads, so a second call returns just the packets sent
        // since the first.
        std::vector<std::string> out;
        for (const Sent& s : Drain()) out.push_back(s.body);
        return out;
    }
    PlayerObj* player = nullptr;
};

TEST_F(PlayerObjTest, EachSendAddressesItsServerWithTheSlotsSessionAndTheRightConnection) {
    struct Case {
        const char* name;
        std::function<bool(PlayerObj&, const std::string&)> send;
        uint8_t src, dest;
        int dir;
        uint16_t playerIndex;
        uint8_t type;
        uint32_t client;
    };
    // The player index in the header depends on the receiver: 17 for the RunGate, 40 for the map
    // server, and 0 for servers that don't keep the player under an index of their own here. Two
    // rows break the pattern: SendToLoginServer puts in the source it is given, and the interface
    // server send names stLoginServer as destination, so only its direction tells it apart.
    const Case cases[] = {
        {"RunGate", [](PlayerObj& p, const std::string& b) { return p.SendRunGatePack(b.data(), 3, atNormal, 0); },
         stBalanceServer, stRunGate, BALANCESERVER_TO_RUNGATE, 17, atNormal, 3},
        {"MapServerDirect",
         [](PlayerObj& p, const std::string& b) { return p.SendMapServerPackDirect(b.data(), 3, atWorldLogic); },
         stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER, 40, atWorldLogic, 2},
        {"MapServer", [](PlayerObj& p, const std::string& b) { return p.SendMapServerPack(b.data(), 3, atInner); },
         stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER, 40, atInner, 2},
        {"GameServer", [](PlayerObj& p, const std::string& b) { return p.SendToGameServer(b.data(), 3, atInner); },
         stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, 0, atInner, 0},
        {"DataServer", [](PlayerObj& p, const std::string& b) { return p.SendToDataServer(b.data(), 3, atInner); },
         stBalanceServer, stDataServer, BALANCESERVER_TO_DATASERVER, 0, atInner, 0},
        {"LoginServerForRunGate",
         [](PlayerObj& p, const std::string& b) { return p.SendToLoginServer(stRunGate, b.data(), 3, atPlayerLogin); },
         stRunGate, stLoginServer, BALANCESERVER_TO_LOGINSERVER, 0, atPlayerLogin, 0},
        {"InterfaceServer", [](PlayerObj& p, const std::string& b) { return p.SendToInterfaceServer(b.data(), 3); },
         stBalanceServer, stLoginServer, BALANCESERVER_TO_INTERFACESERVER, 0, atInner, 0},
    };
    // Three bytes, to match the length of 3 that the lambdas above pass by hand.
    const std::string body = Bytes({7, 8, 9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.send(*player, body));
        // Draining inside the loop keeps the cases apart, so the count of one below belongs to
        // this send alone.
        const auto sent = Drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].head.SrcServerType, c.src);
        EXPECT_EQ(sent[0].head.DestServerType, c.dest);
        EXPECT_EQ(sent[0].dir, c.dir);
        EXPECT_EQ(sent[0].head.PlayerIndex, c.playerIndex);
        // The session goes with every packet, also where the player index and the connection are
        // 0.
        EXPECT_EQ(sent[0].head.SessionID, 0xABCDu);
        EXPECT_EQ(sent[0].head.Type, c.type);
        EXPECT_EQ(sent[0].client, c.client);
        EXPECT_EQ(sent[0].body, body);
    }
}

TEST_F(PlayerObjTest, ASlotWithoutClientOrMapServerSendsNothingAndSaysWhy) {
    // The RunGate connection stays set; losing the index there is enough to refuse the send.
    player->SetIndexInRunGate(-1);
    EXPECT_FALSE(player->SendRunGatePack("ab", 2, atWorldLogic, 0));
    // The log prints the packet type as a number, so the 6 here is atWorldLogic, the type passed
    // above.
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "PlayerObj::SendRunGatePack packType = 6 ,IndexInRunGate == -1"));

    // From here the player has no map server connection, and the direct send must refuse instead
    // of addressing connection -1.
    player->SetMapServer(-1, 0);
    EXPECT_FALSE(player->SendMapServerPackDirect("\x01\xFF", 2, atInner));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "PlayerObj::SendMapServerPackDirect SessionID = 0xabcd, poolIndex = 0, pack = "));
    // One look at the queue covers both refused sends.
    EXPECT_TRUE(Drain().empty());
}

TEST_F(PlayerObjTest, DuringAChangeOfMapUpTo1001PacketsAreHeldAndReachTheNewMapServerInOrder) {
    player->SendMapServerPack("x", 1, atInner);  // step 0: straight out
    player->SetChangeMapStep(cmsRequest);
    player->SendMapServerPack("y", 1, atInner);  // step 1: still straight out
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"x", "y"}));

    player->SetChangeMapStep(cmsCanChange);
    // Each body is its own number, which lets the loop at the end check the order. The limit is
    // tested with greater-than before a packet is added: number 1000 finds 1000 held and still
    // gets in, while number 1001 finds 1001 held and is refused.
    for (uint32_t i = 0; i < 1001; ++i) EXPECT_TRUE(player->SendMapServerPack(U32(i).data(), 4, atWorldLogic)) << i;
    // Moving on to the next step must neither send nor drop what is already held; both steps hold
    // packets.
    player->SetChangeMapStep(cmsChangeMap);
    EXPECT_FALSE(player->SendMapServerPack(U32(1001).data(), 4, atWorldLogic)) << "the 1002nd is dropped";
    EXPECT_EQ(player->GetChangeMapBuffQueueCount(), 1001);
    EXPECT_EQ(log.Count(ELogLevel::Warn, "PlayerObj::SendMapServerPack GetChangeMapBuffQueueCount() > MAX_CHANGE_MAP_QUEUE_COUNT"), 1);
    // One line for each packet held; the dropped one gets the warning above instead.
    EXPECT_EQ(log.Count(ELogLevel::Warn, "0 PlayerObj::PushSendMapServerPack, Changing map, buffering..."), 1001);
    EXPECT_TRUE(Drain().empty());

    // This must come before EndChangeMap. Held packets take the connection the player has when
    // they are released, not the one from when they were queued, so all of them go to 5 and none
    // to 2.
    player->SetMapServer(5, IServerObj::kFirstSerial);  // the change of map moved the player
    player->EndChangeMap();
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 1001u);
    for (uint32_t i = 0; i < 1001; ++i) {
        EXPECT_EQ(sent[i].body, U32(i)) << i;
        EXPECT_EQ(sent[i].client, 5u);
        EXPECT_EQ(sent[i].head.Type, atWorldLogic);
    }
    // Ending the change also returns the step to none, so the next packet goes straight out again.
    EXPECT_EQ(player->GetChaningMapStep(), cmsNone);
    EXPECT_EQ(player->GetChangeMapBuffQueueCount(), 0);
}

TEST_F(PlayerObjTest, HeldPacketsGoOutAheadOfTheNextOneOnceTheStepFallsBelowTwo) {
    player->SetChangeMapStep(cmsChangeMap);
    player->SendMapServerPack("a", 1, atInner);
    player->SendMapServerPack("b", 1, atInner);
    // EndChangeMap is not called here, so the send of "c" has to find the waiting packets and let
    // them out first. Otherwise "c" would overtake "a" and "b".
    player->SetChangeMapStep(cmsNone);  // as a reset by the map server service would leave it
    player->SendMapServerPack("c", 1, atInner);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PlayerObjTest, EndingAChangeOfMapClearsTheRequestButKeepsTheValuesCopiedIntoTheAsk) {
    player->SetChangeMapStep(cmsChangeMap);
    player->SetDestMapID(77);
    // Storing v + 1 keeps the value at index 0 from being 0, so a cleared value can't be mistaken
    // for a kept one.
    for (int v = cmvA; v < cmvCount; ++v) player->SetChangeMapValue(static_cast<EChangeMapValue>(v), v + 1);
    player->SetRemapPack(std::string(1000, 'r'));
    player->SetChangeMapText("text");
    player->SetPlayerID(9);
    player->EndChangeMap();
    EXPECT_EQ(player->GetDestMapID(), 0u);
    for (EChangeMapValue v : {cmvA, cmvB, cmvC, cmvD, cmvE}) EXPECT_EQ(player->GetChangeMapValue(v), 0) << v;
    for (EChangeMapValue v : {cmvF, cmvG, cmvH, cmvI}) EXPECT_EQ(player->GetChangeMapValue(v), v + 1) << v;
    EXPECT_TRUE(player->GetRemapPack().empty());
    // Calling clear() on the string would normally leave the room for 1000 bytes allocated.
    // Comparing with the capacity of a new string demands that the memory itself is given back.
    EXPECT_EQ(player->GetRemapPack().capacity(), std::string().capacity()) << "the move's packet keeps no room";
    EXPECT_TRUE(player->GetChangeMapText().empty());
    // The 9 in front is the player ID set above; the text says that the change of map has ended.
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "9 结束切换地图"));
}

TEST_F(PlayerObjTest, ClientMessagesCarryTheirCommandBytes) {
    struct Case {
        const char* name;
        std::function<void(PlayerObj&)> send;
        uint8_t type;
        std::string body;
    };
    // Each body starts with 1, and the second byte tells the messages apart. The two kicks share
    // the body 1, 4, 33 and differ only in packet type. The queue position follows low byte first,
    // so 0x01020304 becomes 4, 3, 2, 1.
    const Case cases[] = {
        {"keep-alive", [](PlayerObj& p) { p.SendKeepAlive(); }, atNormal, Bytes({1, 19, 0})},
        {"online-return reply", [](PlayerObj& p) { p.SendOnlineReturnReply(); }, atNormal, Bytes({1, 17, 0})},
        {"gaming notice", [](PlayerObj& p) { p.SendGamingNotice(); }, atNormal, Bytes({1, 9, 0})},
        {"kick notify", [](PlayerObj& p) { p.SendKickNotice(33, atNormal, 0); }, atNormal, Bytes({1, 4, 33})},
        {"kick out", [](PlayerObj& p) { p.SendToRunGateKickOutPlayer(33); }, atKickOutPlayer, Bytes({1, 4, 33})},
        {"queue position", [](PlayerObj& p) { p.SetLoginQueuePos(0x01020304); p.SendLoginQueuePos(); }, atNormal,
         Bytes({1, 16, 4, 3, 2, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.send(*player);
        const auto sent = Drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].head.Type, c.type);
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_RUNGATE);
    }
    // With position 0 the send must return false and queue nothing.
    player->SetLoginQueuePos(0);
    EXPECT_FALSE(player->SendLoginQueuePos());
    EXPECT_TRUE(Drain().empty()) << "position 0 is never announced";
}

TEST_F(PlayerObjTest, KicksTellTheLoginServerWhichSlotAndWhy) {
    // Slot 258 is 0x102, so its index needs two bytes; one cut to a single byte would arrive as 2
    // and fail the comparison.
    Players().SetPoolSize(300);
    // This slot was never connected to a RunGate. Both sends below go to the login server and must
    // work without one.
    player = Players().GetPlayerByIndex(258);
    player->SetSessionID(0x55);
    player->SetPlayerID(42);
    player->SetAccID("acc");
    player->Kick(22);
    player->SendRunGateKickToLoginServer();
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].head.SrcServerType, stBalanceServer);
    EXPECT_EQ(sent[0].head.Type, atKickOutPlayer);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_LOGINSERVER);
    // Kick writes the reason first and the slot second, four bytes each.
    EXPECT_EQ(sent[0].body, Bytes({22, 0, 0, 0}) + U32(258));
    // Both packets have type atKickOutPlayer and eight bytes, but the layouts are opposite: here
    // the slot comes first and four zero bytes follow. The source server type is what tells them
    // apart.
    EXPECT_EQ(sent[1].head.SrcServerType, stRunGate) << "in the RunGate's name";
    EXPECT_EQ(sent[1].head.Type, atKickOutPlayer);
    EXPECT_EQ(sent[1].body, U32(258) + Bytes({0, 0, 0, 0}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "PlayerObj::Kick, playerid = 42, accid = acc, reason = 22"));
}

TEST_F(PlayerObjTest, AKickNoticeIsLoggedWithTheDataServerBeforeTheClientIsTold) {
    player->SetPlayerID(42);
    player->SetName("Hero");
    player->SetAccID("acc");
    // 300 doesn't fit in one byte, so a map ID cut short in the record would show.
    player->SetMapID(300);
    player->SendToRunGateKickOutPlayerNotify(94);
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 2u);
    // The order is part of the check: the log record must be queued ahead of the client's message.
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_DATASERVER);
    EXPECT_EQ(sent[0].head.Type, atInner);
    tagDBServerLogRec rec;
    // Reading must use up the whole body, which proves that nothing trails the record. The field
    // checks below would mean nothing after a failed read, hence the ASSERT.
    ASSERT_EQ(rec.ReadFromBuffer(sent[0].body.data(), sent[0].body.size()), sent[0].body.size());
    EXPECT_EQ(rec.Type, 35);
    EXPECT_EQ(rec.LogType, 106);
    EXPECT_EQ(rec.MapID, 300);
    EXPECT_EQ(rec.PlayerID, 42u);
    EXPECT_EQ(rec.Value1, 0u);
    // The kick reason appears twice in the record, as a number here and inside the text of Msg.
    EXPECT_EQ(rec.Value2, 94u);
    EXPECT_EQ(rec.Msg, "reason = 94, GameServerIndex = 0 Accid = acc");
    // The exact time is left open; the record just has to carry one.
    EXPECT_GT(rec.LogTime, 0.0);
    EXPECT_EQ(sent[1].body, Bytes({1, 4, 94}));
    EXPECT_EQ(sent[1].head.Type, atNormal);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "PlayerObj::SendToRunGateKickOutPlayerNotify id = 42, name = Hero, accid = acc, "
                                              "index = 0, sessionID = 0xabcd errorInfo = 94"));
}

// Once the RunGate is told to put the client out, its index there may serve
// the next client: broadcasts and keep-alives must pass the player by.
TEST_F(PlayerObjTest, APlayerWhoseClientIsPutOutTakesNoMoreBroadcasts) {
    EXPECT_TRUE(player->TakesBroadcasts());
    // This notice and the kick below carry the same three bytes. The flag that stops broadcasts is
    // set by the send of type atKickOutPlayer, not by the message content.
    player->SendKickNotice(33, atNormal, 0);
    EXPECT_TRUE(player->TakesBroadcasts()) << "a notice alone leaves the client there";
    player->SendToRunGateKickOutPlayer(33);
    EXPECT_TRUE(player->HasClientLeft());
    EXPECT_FALSE(player->TakesBroadcasts());
    Drain();
}

TEST_F(PlayerObjTest, TheDataSaveSendsThePlayerDataUnchangedAndNothingWithoutIt) {
    // No player data has been set yet, so the save must fail and queue nothing rather than send an
    // empty body that would reach the data server as a save.
    EXPECT_FALSE(player->SendToDataServerSave());
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "PlayerObj::SendToDataServerSave, Unknown Error!"));
    EXPECT_TRUE(Drain().empty());

    // The 500 zero bytes in the middle catch code that treats the data as C text: it would stop
    // after the third byte and lose the rest.
    const std::string data = Bytes({80, 1, 2}) + std::string(500, '\0') + "end";
    player->SetPlayerData(data);
    EXPECT_TRUE(player->SendToDataServerSave());
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_DATASERVER);
    EXPECT_EQ(sent[0].head.Type, atInner);
    EXPECT_EQ(sent[0].body, data);
}

TEST_F(PlayerObjTest, TheMapServerLoginCarriesSlotSessionIPDataAccountAndMap) {
    // At 15 characters this is as long as a dotted IPv4 address gets. With its closing zero it
    // fills the 16-byte field exactly.
    player->SetIP("192.168.100.200");
    player->SetPlayerData("DATA!");
    player->GetAccount().SetAccName("account");
    player->SetMapID(0x0A0B);
    // SetMapID looks up the map's connection and leaves -1 when it finds none. The connection
    // therefore has to be set again after it, or the login below would have nowhere to go.
    player->SetMapServer(2, IServerObj::kFirstSerial);  // no map service here to find it
    EXPECT_TRUE(player->SendMapServerLogin());
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.Type, atPlayerLogin);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_MAPSERVER);
    const std::string& b = sent[0].body;
    // The fixed parts add up to 34: slot 4, session 4, IP 16, data length 4, account length 2 and
    // map ID 4. The 5 bytes of player data and the 323 of the account record make it 362.
    ASSERT_EQ(b.size(), 34u + 5 + 323);
    EXPECT_EQ(b.substr(0, 4), U32(0));
    EXPECT_EQ(b.substr(4, 4), U32(0xABCD));
    EXPECT_EQ(b.substr(8, 16), std::string("192.168.100.200") + '\0');
    EXPECT_EQ(b.substr(24, 4), U32(5));
    EXPECT_EQ(b.substr(28, 5), "DATA!");
    // The account's length takes two bytes, unlike the four used for the player data. A reader
    // that takes the same width for both would be off from here on.
    EXPECT_EQ(b.substr(33, 2), U16(323));
    EXPECT_EQ(b.substr(35, 8), std::string("account") + '\0');
    // The account record runs from 35 to 357, so the map ID fills the last four bytes, 358 to 361.
    EXPECT_EQ(b.substr(35 + 323, 4), U32(0x0A0B));

    // Reading the packet back checks that writer and reader agree on the layout, and that the
    // reader uses up every byte.
    tagMapServerPlayerLogin back;  // the reader the center gate service uses
    EXPECT_EQ(back.Read(b.data(), b.size()), b.size());
    EXPECT_EQ(back.PlayerData, "DATA!");
    EXPECT_EQ(back.MapID, 0x0A0Bu);
}

TEST(tagDSAccountTest, ShortPayloadsLeaveItZeroLongOnesAreCutAndLoggedAndEveryTextEnds) {
    LogCapture log;
    const std::string full(400, 'A');
    tagDSAccount account;

    // One byte short of a full record: nothing may be copied, not even the part that is there, and
    // the return value of 0 reports it.
    EXPECT_EQ(account.ReadFromBuffer(full.data(), 322), 0u);
    const std::string zero(323, '\0');
    EXPECT_EQ(std::memcmp(&account, zero.data(), 323), 0);

    // An exact fit is accepted and returns its size without a warning.
    EXPECT_EQ(account.ReadFromBuffer(full.data(), 323), 323u);
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Error in tagDSAccount"), 0);
    const auto* image = reinterpret_cast<const uint8_t*>(&account);
    int zeros = 0;
    // The payload is nothing but 'A', so each zero found was written by the reader to end a text.
    for (size_t i = 0; i < 323; ++i) zeros += image[i] == 0;
    EXPECT_EQ(zeros, 10);
    // These are the last bytes of the ten text fields. The account name has bytes 0 to 64, for
    // example, which leaves 64 characters and a closing zero.
    for (size_t end : {64, 97, 130, 155, 190, 218, 250, 270, 285, 309}) EXPECT_EQ(image[end], 0) << end;
    EXPECT_EQ(account.GetAccName(), std::string(64, 'A'));

    // One byte too many is not refused: the first 323 are taken and the surplus is logged.
    EXPECT_EQ(account.ReadFromBuffer(full.data(), 324), 323u);
    // The record's last byte lies behind the last text field and must keep its value, so no
    // closing zero may be put there.
    EXPECT_EQ(image[322], 'A');
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagDSAccount : "));
}

TEST_F(PlayerObjTest, OnlineReturnsAreCountedAndAnsweredAndTheFirstOneIsTimed) {
    player->OnOnlineReturn();
    clock->Advance(500);
    // The clock stands at 1500 now. This second return raises the count but must leave the time of
    // the first one at 1000.
    player->OnOnlineReturn();
    EXPECT_EQ(player->GetOnlineReturnCount(), 2);
    EXPECT_EQ(player->GetFirstOnlineReturn(), 1000u);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{Bytes({1, 17, 0}), Bytes({1, 17, 0})}));
    // The reset sets the count to 0 but the time to the present, 1500, so a new check period is
    // measured from here and not from zero.
    player->ResetOnlineCheck();
    EXPECT_EQ(player->GetOnlineReturnCount(), 0);
    EXPECT_EQ(player->GetFirstOnlineReturn(), 1500u);
}

TEST_F(PlayerObjTest, AResetClearsTheSessionButKeepsThePoolIndexAndTheProcess) {
    // The manager comes before the process so that it outlives it: locals are destroyed in reverse
    // order.
    CMicroProcessManager manager;
    ASSERT_EQ(manager.GetStackPool().Reserve(1), 0);
    CMicroProcess slotProcess("Micro0", &manager);
    CMicroProcess* process = &slotProcess;
    player->SetMicroProcess(process);
    // From here on the slot is given values that differ from those of a fresh one, so that
    // anything the reset forgets shows up below.
    player->SetAccID("acc");
    player->SetPlayerID(5);
    player->SetLoginOK(true);
    player->SetKickReason(9);
    player->SetWaitDataSave(true);
    player->SetMergeInfo(std::make_unique<tagServerMergeInfo>());
    player->GetAccount().SetAccName("name");
    player->SetChangeMapStep(cmsChangeMap);
    // At this step the packet is held, not sent, so the reset has a queue to throw away. If it
    // stayed, the slot's next player would send it to a map server.
    player->SendMapServerPack("held", 4, atInner);
    player->PushAnswer(paPlayerLoginOK, 0);
    player->SetStateText("Player Gaming");
    player->SetPlayerData(std::string(2000, 'd'));
    player->SetRemapPack(std::string(1000, 'r'));
    // The previous state is empty, which is why two spaces stand before the arrow.
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Index = 0, playerID = 5, accid = acc, state :  -> Player Gaming"));

    player->Reset();
    // The index and the process belong to the slot rather than to its player, so they must survive
    // the reset.
    EXPECT_EQ(player->GetPoolIndex(), 0);
    EXPECT_EQ(player->GetMicroProcess(), process);
    EXPECT_TRUE(player->IsFree());
    // Connections and indexes go back to -1, the value the sends refuse, because 0 could be a real
    // one.
    EXPECT_EQ(player->GetRunGate(), -1);
    EXPECT_EQ(player->GetMapServerIndex(), -1);
    EXPECT_EQ(player->GetIndexInMapServer(), -1);
    EXPECT_EQ(player->GetSessionID(), 0u);
    EXPECT_EQ(player->GetPlayerID(), 0u);
    EXPECT_TRUE(player->GetAccID().empty());
    EXPECT_TRUE(player->GetStateText().empty());
    EXPECT_FALSE(player->GetLoginOK());
    EXPECT_FALSE(player->GetWaitDataSave());
    EXPECT_EQ(player->GetKickReason(), 0);
    EXPECT_EQ(player->GetMergeInfo(), nullptr);
    EXPECT_EQ(player->GetAccount().GetAccName(), "");
    EXPECT_EQ(player->GetChaningMapStep(), cmsNone);
    EXPECT_EQ(player->GetChangeMapBuffQueueCount(), 0);
    // A leftover answer would be delivered to the next player's first wait.
    EXPECT_EQ(player->GetAnswerCount(), 0);
    // A slot once used must not hold its last player's data for good.
    EXPECT_EQ(player->GetPlayerData().capacity(), std::string().capacity());
    EXPECT_EQ(player->GetRemapPack().capacity(), std::string().capacity());
    // The process is a local of this test while the player belongs to the fixture, so the pointer
    // is removed before the process is destroyed.
    player->SetMicroProcess(nullptr);
}

TEST_F(PlayerObjTest, SetMapIDFindsNoMapServerWithoutTheMapService) {
    // The map ID is stored even though no connection is found, and the connection 2 from SetUp is
    // replaced by -1 rather than kept.
    player->SetMapID(300);
    EXPECT_EQ(player->GetMapID(), 300u);
    EXPECT_EQ(player->GetMapServerIndex(), -1);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "PlayerObj::SetMapID MapServerIndex = -1"));

    // A player built without a service can't look up a map at all, and logs a different warning
    // for it.
    PlayerObj alone(nullptr);
    alone.SetMapID(7);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "PlayerObj::SetMapID m_MMORPGService == NULL"));
}

TEST_F(PlayerObjTest, SetMapIDRoutesThePlayerToTheConnectionThatRegisteredTheMap) {
    auto owned = std::make_unique<MapServerService>(service.get());
    // The reference is taken before the pointer is moved into the service, because owned is null
    // after the move.
    MapServerService& maps = *owned;
    service->SetPeerService(EPeerService::MapServer, std::move(owned));
    // Connection 6 registers map 300. Its dataMapID is 30, so a lookup that used the wrong one of
    // the two would find nothing for 300.
    maptest::Feed(maps, 6, atInner, maptest::InitBody(1, {.mapID = 300, .dataMapID = 30}));
    player->SetMapID(300);
    EXPECT_EQ(player->GetMapServerIndex(), 6);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "PlayerObj::SetMapID MapServerIndex = 6"));
    // An unknown map must clear the connection. If 6 stayed, the player's packets would go to a
    // server that doesn't have the map.
    player->SetMapID(301);
    EXPECT_EQ(player->GetMapServerIndex(), -1) << "a map nobody registered";
    Drain();  // whatever the registration answered
}

TEST_F(PlayerObjTest, DeletingAFamilyAsksTheGameServer) {
    player->SendToGameServerDeleteFamily(0x01020304);
    const auto sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_GAMESERVER);
    EXPECT_EQ(sent[0].head.Type, atInner);
    // Command byte 12, then the family ID with its low byte first.
    EXPECT_EQ(sent[0].body, Bytes({12, 4, 3, 2, 1}));
}

// Keeps what a watched player's packets look like.
class WatchRecorder : public IPackRecorder {
public:
    void RecordRecv(const uint8_t* bytes, size_t length) override {
        recv.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    // Packets on their way to the client arrive through RecordRecv, so this direction is left
    // empty.
    void RecordSend(const uint8_t*, size_t, uint32_t) override {}
    std::vector<std::string> recv;
    static WatchRecorder* instance;
    // The finder is a function without an object, so it reaches the recorder through the static
    // pointer. It answers for id 0 alone; a request under another id would record nothing.
    static IPackRecorder* Find(int id) { return id == 0 ? instance : nullptr; }
};
WatchRecorder* WatchRecorder::instance = nullptr;

TEST_F(PlayerObjTest, AWatchedPlayersClientPacketsAreCopiedToTheUserRecorder) {
    WatchRecorder recorder;
    WatchRecorder::instance = &recorder;
    SetPackRecorderFinder(&WatchRecorder::Find);
    player->SendKeepAlive();
    // The keep-alive went out before this flag was set and must be missing from the recording;
    // only the gaming notice after it is copied.
    player->SetRecordPack(true);
    player->SendGamingNotice();
    // Removed before the local recorder goes out of scope, so that no later send can find it.
    SetPackRecorderFinder(nullptr);
    EXPECT_EQ(recorder.recv, (std::vector<std::string>{Bytes({1, 9, 0})}));
    EXPECT_EQ(Drain().size(), 2u) << "recording does not stop the packet";
}

// Over a real RunGate listener: a connection the engine no longer serves gets nothing.
class PlayerOverRunGateTest : public ServiceRig {};

TEST_F(PlayerOverRunGateTest, AConnectionTheEngineReportsUnusableGetsNothingAndNoWarning) {
    StartHere(1);
    auto [peer, slot] = ConnectQuietly(service->GetServerCore().GetRunGateCore());
    PlayerObj* player = service->GetPlayerManager().AllocPlayer();
    ASSERT_NE(player, nullptr);
    // The player is tied to the slot of the live connection, so the send can ask the engine about
    // it.
    player->SetRunGate(static_cast<int32_t>(slot), IServerObj::kFirstSerial);
    player->SetIndexInRunGate(4);
    EXPECT_TRUE(player->SendKeepAlive());
    EXPECT_EQ(SendQueueCount(), 1);

    IQZNetService& engine = service->GetServerCore().GetRunGateCore().Engine();
    peer->Close();
    // The engine notices the closed peer on its own time. Sending before that could still find the
    // connection valid and make the test fail at random.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return !engine.GetClient(slot)->IsValid(); }));
    // The refusal is silent, unlike the one for a missing RunGate index: false comes back, the
    // queue stays at 1 and no warning is logged.
    EXPECT_FALSE(player->SendKeepAlive());
    EXPECT_EQ(SendQueueCount(), 1);
    EXPECT_EQ(log.Count(ELogLevel::Warn, "PlayerObj::SendRunGatePack"), 0);
}

}  // namespace
}  // namespace MMORPG::playertest
