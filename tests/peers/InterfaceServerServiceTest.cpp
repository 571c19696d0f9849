// The interface server parser (records by type and sub-type, hooks, the
// length error) and the service's handlers: account checks answered to the
// flows, coins and cards, client messages, server figures and the function
// registration.
#include "peers/InterfaceServerService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/PlayerActions.h"
#include "net/WireFrames.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "peers/PeerFixture.h"

namespace MMORPG {
namespace {

using namespace std::string_literals;

// One length byte, then the characters: Text("Acc") is 03 41 63 63. The length is cast to a byte,
// so a text must stay below 256 characters.
std::string Text(const std::string& s) { return Bytes({static_cast<uint8_t>(s.size())}) + s; }
std::string Head(uint8_t type, uint8_t subType) { return Bytes({type, subType}); }

// ---- parser ------------------------------------------------------------------------

// What the parser called, in order.
struct ParseTrace {
    // Entries read "name:length:sub-type" for a hook and "coin:value:Coin" for the coin handler,
    // so one comparison checks who was called, with what and in which order.
    std::vector<std::string> calls;
    std::string lastAccID;
    std::string lastCode;

    // A hook that notes its name, the packet's length and its sub-type.
    ServerInterfacePacketParse::RawHandler Raw(const char* what) {
        // Captures this and the bare pointer what, so the trace must outlive the parser's calls.
        // Reading bytes[1] needs a packet of two bytes or more, which holds because a one-byte
        // packet is expected to reach no hook.
        return [this, what](const uint8_t* bytes, size_t length) {
            calls.push_back(std::string(what) + ":" + std::to_string(length) + ":" + std::to_string(bytes[1]));
        };
    }
    void Install(ServerInterfacePacketParse& parser) {
        parser.SetBeforeParse(Raw("before"));
        parser.SetAfterParse(Raw("after"));
        parser.SetUnlistedHandler(Raw("unlisted"));
        parser.SetHandler<tagIRPlayerCoin>([this](int32_t value, const tagIRPlayerCoin& r) {
            calls.push_back("coin:" + std::to_string(value) + ":" + std::to_string(r.Coin));
            lastAccID = r.AccID;
            return true;
        });
        parser.SetHandler<tagIRSecurityCardInfo>([this](int32_t, const tagIRSecurityCardInfo& r) {
            calls.push_back("card");
            // Copies the array by its size instead of stopping at a NUL, so that the test sees the
            // terminator itself.
            lastCode.assign(r.Code, sizeof r.Code);
            return true;
        });
    }
};

bool Parse(ServerInterfacePacketParse& parser, const std::string& bytes, int32_t value = 0) {
    return parser.Parse(value, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The rows differ in how far a packet gets. A known type runs the record's handler, or the
// unlisted one if the sub-type has none; a type without records gets the two hooks alone; a single
// byte gets nothing. Parse still returns true for all of them.
TEST(ServerInterfacePacketParseTest, RecordsReachTheirHandlerBetweenTheHooksAndOtherPacketsOnlyTheHooks) {
    ServerInterfacePacketParse parser;
    ParseTrace trace;
    trace.Install(parser);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> calls;
    };
    const std::string coin = Head(1, 3) + Text("Acc") + LE32(250);
    const Case cases[] = {
        {"handled record, trailing byte not the record's", coin + Bytes({0xEE}), {"before:11:3", "coin:42:250", "after:11:3"}},
        {"listed record without a handler", Head(1, 2) + Text("a") + Bytes({1}), {"before:5:2", "unlisted:5:2", "after:5:2"}},
        {"sub-type outside the table", Head(2, 9), {"before:2:9", "unlisted:2:9", "after:2:9"}},
        {"type without records", Head(5, 3) + Text("Acc"), {"before:6:3", "after:6:3"}},
        {"one byte", Bytes({1}), {}},
    };
    for (const Case& c : cases) {
        trace.calls.clear();
        EXPECT_TRUE(Parse(parser, c.bytes, 42)) << c.name;
        EXPECT_EQ(trace.calls, c.calls) << c.name;
        EXPECT_EQ(parser.GetLastPacket(), c.bytes) << c.name;
    }
    EXPECT_EQ(trace.lastAccID, "Acc");
}

// The before hook runs ahead of the reading, so it shows up even for a packet that fails. After
// the failure neither the record's handler nor the after hook may run.
TEST(ServerInterfacePacketParseTest, AShortRecordWithAHandlerIsRefusedBeforeItsHandlerAndTheAfterHook) {
    ServerInterfacePacketParse parser;
    ParseTrace trace;
    trace.Install(parser);
    // The first packet ends after three of the coin's four bytes. The second announces nine
    // characters and holds one, so the length must be checked against the bytes left.
    const std::string cut[] = {Head(1, 3) + Text("Acc") + Bytes({1, 0, 0}), Head(1, 3) + Bytes({9, 'A'})};
    for (const std::string& bytes : cut) {
        trace.calls.clear();
        EXPECT_FALSE(Parse(parser, bytes));
        EXPECT_EQ(trace.calls, std::vector<std::string>{"before:" + std::to_string(bytes.size()) + ":3"});
        EXPECT_EQ(parser.GetLastPacket(), bytes) << "kept for the error report";
    }
    trace.calls.clear();
    EXPECT_TRUE(Parse(parser, Head(1, 2)));  // short, but nobody reads it
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"before:2:2", "unlisted:2:2", "after:2:2"}));
}

TEST(ServerInterfacePacketParseTest, TheSecurityCardCodeIsTerminatedAfterReading) {
    ServerInterfacePacketParse parser;
    ParseTrace trace;
    trace.Install(parser);
    // The code has no length byte in front. Its seven letters fill the seven-byte field
    // completely, so the last one has to give way to the terminator and "ABCDEF" plus NUL remains.
    Parse(parser, Head(3, 2) + Bytes({1}) + Text("acc") + std::string(16, '\x11') + "ABCDEFG" + Text("t"));
    ASSERT_EQ(trace.calls.size(), 3u);
    EXPECT_EQ(trace.lastCode, std::string("ABCDEF\0", 7));
}

// ---- service ------------------------------------------------------------------------

constexpr uint32_t kSession = 0x90;
constexpr uint32_t kPlayerID = 3001;

class InterfaceServerServiceTest : public PeerFixture {
protected:
    void SetUp() override {
        PeerFixture::SetUp();
        iface = UseReal<InterfaceServerService>(EPeerService::InterfaceServer);
    }
    // The head names the login server as source and the balance server as destination; answers
    // carry the two the other way round. Tests pass another type to show that its body is not
    // parsed.
    void FromInterface(const std::string& body, uint8_t type = atInner) {
        Deliver(*iface, CENTERGATESERVER_TO_RAZOZIDAZIZ, 0, MakeHead(type, stLoginServer, stBalanceServer), body);
    }
    std::vector<ReceivedPacket> Sent() { return TakeAll(service->GetServerCore().GetSendQueue()); }
    // Direction and head are checked apart because they name different ends: the direction goes to
    // the interface server, while the head's destination is stLoginServer.
    static void ExpectToInterfaceServer(const ReceivedPacket& p, const std::string& body) {
        EXPECT_EQ(p.dir, LOGINSERVER_TO_INTERFACESERVER);
        EXPECT_EQ(p.client, 0u);
        EXPECT_TRUE(SameHead(p.head, MakeHead(atInner, stBalanceServer, stLoginServer)));
        EXPECT_EQ(p.body, body);
    }
    // Player i of a case table: account "acc<3001+i>", SessionID kSession+i.
    PlayerObj* CasePlayer(size_t i) {
        // Must be called with i = 0, 1, 2 and so on in that order, since tests use an answer's
        // pool index to find its case; the check below catches a call out of order. The final 5
        // comes back in the head of packets for this player's client.
        PlayerObj* player = Named(kSession + static_cast<uint32_t>(i), kPlayerID + static_cast<uint32_t>(i), 0, 5);
        EXPECT_EQ(player->GetPoolIndex(), static_cast<int32_t>(i));
        return player;
    }
    static std::string Acc(size_t i) { return "acc" + std::to_string(kPlayerID + i); }

    InterfaceServerService* iface = nullptr;
};

TEST_F(InterfaceServerServiceTest, EachRegistrationReplacesTheFunctionListAndIsAnswered) {
    StartHere(1);
    EXPECT_TRUE(iface->IsPrepared());
    FromInterface(Head(16, 2) + Bytes({3}) + Text("Pay") + Text("Mail") + Text("Check"));
    EXPECT_EQ(iface->GetFuncCount(), 3);
    EXPECT_TRUE(iface->IsFuncRegistered("Mail"));
    FromInterface(Head(16, 2) + Bytes({1}) + Text("Coin"));
    EXPECT_EQ(iface->GetFuncCount(), 1);
    EXPECT_EQ(iface->GetFuncName(0), "Coin");
    // An index past the end gives an empty name, also for index 1, which held "Mail" before the
    // list was replaced.
    EXPECT_EQ(iface->GetFuncName(1), "");
    EXPECT_FALSE(iface->IsFuncRegistered("Mail"));

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& p : sent) ExpectToInterfaceServer(p, Bytes({16, 1, 0}));
    EXPECT_EQ(iface->GetRecvPackCount(), 2);
    // A packet of another type is counted too: the count covers received packets, not parsed ones.
    FromInterface(Bytes({0xAB}), atNormal);
    EXPECT_EQ(iface->GetRecvPackCount(), 3);
    iface->ClearRecvPackCount();
    EXPECT_EQ(iface->GetRecvPackCount(), 0);
}

// A record the packet cannot hold costs the packet and one line; no handler
// runs and the next packet is served.
TEST_F(InterfaceServerServiceTest, APacketLengthErrorIsReportedAndTheServiceGoesOn) {
    StartHere(1);
    // The count says two names. "Pay" is complete, but the second name announces four characters
    // and a single byte, 4D, follows. The expected log line dumps the packet from its type byte 10
    // to this last byte.
    FromInterface(Head(16, 2) + Bytes({2}) + Text("Pay") + Bytes({4, 'M'}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "InterfaceServerService::OnErrorFunc error = Packet Length Error!, data = 10 02 02 03 50 61 79 04 4D"));
    // Even the complete first name is not registered: the list changes once the whole record was
    // read, or not at all.
    EXPECT_EQ(iface->GetFuncCount(), 0);
    EXPECT_EQ(SendQueueCount(), 0);
    FromInterface(Head(16, 2) + Bytes({1}) + Text("Pay"));
    EXPECT_EQ(iface->GetFuncCount(), 1);

    FromInterface(Bytes({1, 2}), atConnectResult);
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "InterfaceServerService::ProcessPack Pack Unprocessed : 01 02"));
    FromInterface(Head(16, 2) + Bytes({1}) + Text("X"), atWorldLogic);
    EXPECT_EQ(iface->GetFuncName(0), "Pay") << "only inner packets are parsed";
}

// Every case has its own player, whose flow waits for action 125; kick reasons start at 7.
TEST_F(InterfaceServerServiceTest, AccountChecksAnswerTheFlowAndSetTheKickReason) {
    struct Case {
        const char* name;
        uint8_t result, telState, flag;
        bool answered;
        int32_t errorInfo;
        int32_t kickReason;
    };
    // The flag outranks the result: row one has result 1, which is otherwise accepted, yet ends in
    // 106 with reason 52. With result 1, a tel state of 1 gives 140 and leaves the reason alone.
    // Results 0, 2 and 3 set the reasons 55, 56 and 57, while result 9 sets none.
    const std::vector<Case> cases = {
        {"flag set", 1, 0, 1, false, 106, 52},
        {"result 1 with a tel state", 1, 1, 0, false, 140, 7},
        {"result 1 without: the awaited answer", 1, 0, 0, true, 0, 7},
        {"result 0", 0, 0, 0, false, 106, 55},
        {"result 2", 2, 0, 0, false, 106, 56},
        {"result 3", 3, 0, 0, false, 106, 57},
        {"other result keeps the reason", 9, 0, 0, false, 106, 7},
    };
    RecordAnswers(125);
    StartHere(static_cast<int32_t>(cases.size()));
    Passes(1);
    std::vector<PlayerObj*> players;
    for (size_t i = 0; i < cases.size(); ++i) {
        players.push_back(CasePlayer(i));
        // No row expects the handler to set 7, so a 7 read back means that the reason was not
        // touched.
        players.back()->SetKickReason(7);
        FromInterface(Head(1, 1) + Text(Acc(i)) + Bytes({cases[i].result, cases[i].telState, cases[i].flag}));
    }
    FromInterface(Head(1, 1) + Text("nobody") + Bytes({0, 0, 0}));
    DeliverAnswers(cases.size());
    ASSERT_EQ(answers.size(), cases.size());
    for (const Answer& a : answers) {
        const Case& c = cases[static_cast<size_t>(a.pool)];
        EXPECT_EQ(a.answered, c.answered) << c.name;
        if (!c.answered) {
            EXPECT_EQ(a.errorInfo, c.errorInfo) << c.name;
        }
        EXPECT_EQ(players[static_cast<size_t>(a.pool)]->GetKickReason(), c.kickReason) << c.name;
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "InterfaceServerService::OnIRAccCheck, acc = acc3002 result = 1 telState = 1"));
}

// Answers of the account exchanges: (action awaited, error info otherwise).
TEST_F(InterfaceServerServiceTest, TelStateActivationPasswordAndTelResultsAnswerTheirFlows) {
    struct Case {
        const char* name;
        int32_t waitFor;
        std::string packet;  // '#' stands for the account
        bool answered;
        int32_t errorInfo;
        int32_t kickReason;
    };
    // The s suffix is needed because some packets contain \x00, at which a plain literal would be
    // cut. A letter after a hex escape must not be a hex digit: \x01T is the byte 1 and a T, while
    // \x01A would be a single byte.
    const std::vector<Case> cases = {
        {"tel state set", 128, "\x01\x02#\x01"s, true, 0, 0},
        {"tel state clear", 128, "\x01\x02#\x00"s, false, 141, 59},
        {"activation accepted", 126, "\x02\x01#\x00\x01T\x01U\x05\x00"s, true, 0, 0},
        {"activation refused", 126, "\x02\x01#\x02\x01T\x01U\x05\x00"s, false, 138, 69},
        {"password changed", 132, "\x01\x12#\x01"s, true, 0, 0},
        {"password refused", 132, "\x01\x12#\x00"s, false, 142, 0},
        {"tel result", 134, "\x02\x02#\x01\x01\x01"s, true, 0, 0},
    };
    RecordAnswers([&](int32_t pool) { return cases[static_cast<size_t>(pool)].waitFor; });
    StartHere(static_cast<int32_t>(cases.size()));
    Passes(1);
    std::vector<PlayerObj*> players;
    for (size_t i = 0; i < cases.size(); ++i) {
        players.push_back(CasePlayer(i));
        std::string packet(cases[i].packet);
        // The marker becomes length byte and name, so 01 02 # 01 turns into 01 02 07 acc3001 01.
        // find takes the first '#', so no byte before it may be 0x23.
        packet.replace(packet.find('#'), 1, Text(Acc(i)));
        FromInterface(packet);
    }
    DeliverAnswers(cases.size());
    ASSERT_EQ(answers.size(), cases.size());
    for (const Answer& a : answers) {
        const Case& c = cases[static_cast<size_t>(a.pool)];
        EXPECT_EQ(a.answered, c.answered) << c.name;
        if (!c.answered) {
            EXPECT_EQ(a.errorInfo, c.errorInfo) << c.name;
        }
        EXPECT_EQ(players[static_cast<size_t>(a.pool)]->GetKickReason(), c.kickReason) << c.name;
    }
}

// Two conditions guard the answer: the flow must wait for 128, and its queue must be empty. Player
// 0 breaks the first by waiting for 200, player 1 breaks the second.
TEST_F(InterfaceServerServiceTest, ATelStateReachesOnlyAFlowWaitingForItWithNothingQueued) {
    RecordAnswers([](int32_t pool) { return pool == 0 ? 200 : 128; });
    StartHere(2);
    Passes(1);
    CasePlayer(0);
    PlayerObj* queued = CasePlayer(1);
    queued->PushAnswer(999, 5);  // delivered at the next answer tick, not yet
    FromInterface(Head(1, 2) + Text(Acc(0)) + Bytes({1}));
    // A clear tel state would give error info 141 and kick reason 59, as in the test above.
    // Neither may show up here.
    FromInterface(Head(1, 2) + Text(Acc(1)) + Bytes({0}));
    DeliverAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].pool, 1);
    EXPECT_EQ(answers[0].errorInfo, 5) << "only the answer queued before";
    EXPECT_EQ(queued->GetKickReason(), 0);
}

// Result 6 is accepted with its last value forced to 1; the account record
// takes the texts cut to their fields.
TEST_F(InterfaceServerServiceTest, AnAccountActivationIsStoredAndCopiedIntoTheAccountRecord) {
    RecordAnswers(126);
    StartHere(1);
    Passes(1);
    PlayerObj* player = CasePlayer(0);
    const std::string longText(40, 'q');
    // The first text is longer than its field, which keeps 32 characters. The 0 at the end is the
    // value that must come back as 1, both in the stored result and in the account.
    FromInterface(Head(2, 1) + Text(Acc(0)) + Bytes({6}) + Text(longText) + Text("second") + Bytes({0x21, 0}));
    DeliverAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].answered);

    const tagIRAccActiveResult* stored = iface->GetAccActiveResult(player);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Result, 6);
    EXPECT_EQ(stored->Value2, 1);
    const tagDSAccount& account = player->GetAccount();
    EXPECT_EQ(account.GetAccName(), Acc(0));
    EXPECT_EQ(std::string(account.Text65), std::string(32, 'q'));
    EXPECT_EQ(std::string(account.Text136), "second");
    EXPECT_EQ(account.Value135, 0x21);
    EXPECT_EQ(account.Value156, 1);

    // The stored result belongs to the session, not to the pool slot. Without that rule the next
    // player in the slot would be given the activation of the one before.
    player->SetSessionID(kSession + 50);  // the next session of the slot
    EXPECT_EQ(iface->GetAccActiveResult(player), nullptr);
    FromInterface(Head(2, 1) + Text("nobody") + Bytes({0}) + Text("") + Text("") + Bytes({0, 0}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "InterfaceServerService::OnIRPlayerCoin, acc = nobody not exist!"));
}

TEST_F(InterfaceServerServiceTest, CoinsCardsAndMessagesReachTheMapServerAndTheClient) {
    StartHere(1);
    PlayerObj* player = CasePlayer(0);
    // The slots of these two connections are written into the player, so that its packets arrive
    // at the peers read at the end.
    auto [clientPeer, runGateSlot] = ConnectQuietly(service->GetServerCore().GetRunGateCore());
    auto [mapPeer, mapSlot] = ConnectQuietly(service->GetServerCore().GetMapServerCore());
    player->SetRunGate(static_cast<int32_t>(runGateSlot), IServerObj::kFirstSerial);
    Playing(player, static_cast<int32_t>(mapSlot), 4);

    FromInterface(Head(1, 3) + Text("ACC3001") + LE32(500));  // the account in any case
    // One card record has two effects: the map server gets the new coin value 700, and the client
    // gets a packet with the coins and the points 80.
    FromInterface(Head(1, 4) + Bytes({2}) + Text(Acc(0)) + Bytes({3}) + LE32(700) + LE32(80));
    FromInterface(Head(1, 18) + Text(Acc(0)) + Bytes({0}));
    FromInterface(Head(1, 20) + Text(Acc(0)) + Bytes({1}));
    FromInterface(Head(1, 22) + Text(Acc(0)) + Text("Hello"));
    const std::string ghost = Text("ghost");
    for (const std::string& packet : {Head(1, 3) + ghost + LE32(1), Head(1, 4) + Bytes({2}) + ghost + Bytes({3}) + LE32(1) + LE32(2),
                                      Head(1, 18) + ghost + Bytes({1}), Head(1, 20) + ghost + Bytes({1}), Head(1, 22) + ghost + Text("Hi")})
        FromInterface(packet);
    for (const char* missing : {"OnIRPlayerCoin, acc = ghost not exist!", "OnIRChangePsw, acc = ghost not exist!",
                                "OnIRSendGMLetterResult, acc = ghost not exist!", "OnIRSysMessage, acc = ghost not exist!"})
        EXPECT_TRUE(log.Contains(ELogLevel::Warn, missing)) << missing;
    EXPECT_EQ(log.Count(ELogLevel::Warn, "OnIRPlayerCoin, acc = ghost not exist!"), 2) << "the card top-up shares the line";
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "InterfaceServerService::OnIRSaveCard, type = 2 acc = acc3001 CurrentCoin = 700 CardPoint = 80"));

    RunThreads();
    // The last number differs by destination: 4 is the index given to Playing for the map server,
    // 5 the one CasePlayer gives for the client.
    const tagPackHead toMap = MakeHead(atInner, stBalanceServer, stMapServer, kSession, 4);
    const tagPackHead toClient = MakeHead(atNormal, stBalanceServer, stRunGate, kSession, 5);
    const auto coin = ReadPacket(*mapPeer);
    EXPECT_TRUE(SameHead(coin.head, toMap));
    EXPECT_EQ(coin.body, Bytes({11}) + LE32(500));
    const auto cardCoin = ReadPacket(*mapPeer);
    EXPECT_EQ(cardCoin.body, Bytes({11}) + LE32(700));
    // In the order of the records that reach the client: the card, 1/18, 1/20 and 1/22. In the
    // last body the length byte 5 counts "Hello" without the NUL that follows it.
    const std::string clientBodies[] = {Bytes({1, 24, 2, 3}) + LE32(700) + LE32(80), Bytes({1, 32, 0}), Bytes({2, 25, 1}),
                                        Bytes({2, 18, 5}) + "Hello" + Bytes({0})};
    for (const std::string& body : clientBodies) {
        const auto got = ReadPacket(*clientPeer);
        EXPECT_TRUE(SameHead(got.head, toClient));
        EXPECT_EQ(got.body, body);
    }
}

TEST_F(InterfaceServerServiceTest, PlayerFiguresAreAnsweredAndPeaksCleared) {
    StartHere(3);
    FromInterface(Head(1, 17) + Bytes({0}));
    EXPECT_EQ(SendQueueCount(), 0) << "nobody online: no answer";
    // Needs more than 16 bits: the player list carries levels as two bytes, so 0x10203 is expected
    // as 0x0203.
    CasePlayer(0)->SetPlayerLV(0x10203);
    CasePlayer(1)->SetPlayerLV(40);
    // Two arrivals and one departure leave a count of 1 and a peak of 2, so swapped numbers would
    // show.
    Players().IncMapCount(7);
    Players().IncMapCount(7);
    Players().DecMapCount(7);

    FromInterface(Head(1, 6) + Bytes({0}));
    FromInterface(Head(1, 17) + Bytes({0}));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    ExpectToInterfaceServer(sent[0], Bytes({1, 6}) + LE32(2) + LE32(2) + LE16(1) + LE32(7) + LE32(1) + LE32(2));
    ExpectToInterfaceServer(sent[1], Bytes({1, 16}) + LE16(2) + Text(Acc(0)) + LE16(0x0203) + Text(Acc(1)) + LE16(40));

    FromInterface(Head(1, 23) + Bytes({0}));
    // Clearing treats the two peaks differently: the online peak falls to 0, while the map's peak
    // falls to its present count, 1, as one player is still counted there.
    EXPECT_EQ(Players().GetPeakOnline(), 0);
    EXPECT_EQ(Players().GetMapCount(7)->PeakCount, 1);
}

// The log is a 127-byte tagDBPlayerSaveCoinLog inside a tagBDStringTypeSend of sub-type 52.
TEST_F(InterfaceServerServiceTest, ACardLogGoesToTheDataServerWithItsTextsCutToTheirFields) {
    StartHere(1);
    const std::string account(70, 'a');
    const std::string text(60, 't');
    FromInterface(Head(1, 24) + Text(account) + LE32(0x01020304) + Text(text));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_DATASERVER);
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atInner, stBalanceServer, stDataServer)));
    // Offsets in the expected record: the account takes 4 to 67 with a zero at 68, the value 69 to
    // 72, the text 73 to 121 with a zero at 122. Everything else stays zero, including the first
    // four bytes.
    std::string log(127, '\0');
    log.replace(4, 64, std::string(64, 'a'));
    log.replace(69, 4, LE32(0x01020304));
    log.replace(73, 49, std::string(49, 't'));
    EXPECT_EQ(sent[0].body, Bytes({52}) + LE16(127) + log);
}

}  // namespace
}  // namespace MMORPG
