// The watch views as text, made from a fake service's figures and a copy of
// the players: labels in refresh order, the player rows' rules, the engine
// lists, paging, and the actions on players and connections.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console/ConsoleCommands.h"
#include "console/ConsoleFixture.h"
#include "console/ConsoleJson.h"
#include "console/ConsoleSnapshot.h"
#include "console/WatchView.h"
#include "core/CMicroProcess.h"
#include "runtime/Clock.h"
#include "runtime/DebugPlayerData.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using nlohmann::json;

std::string Label(const WatchSnapshot& s, std::string_view id) {
    // A missing id comes back as a text naming it, so a failed comparison says which label was
    // absent instead of showing an empty string.
    for (const WatchLabel& l : s.labels)
        if (l.id == id) return l.text;
    return "<no label " + std::string(id) + ">";
}

// A row whose figures expose formatting rules: the player id is above the signed 32-bit range, the
// session id is given in hex, and 1536 bytes are exactly 1.5 KB.
PlayerWatchRow Player(int32_t index, int32_t state) {
    PlayerWatchRow r;
    r.poolIndex = index;
    r.playerID = 4000000000u;
    r.accID = "Acc" + std::to_string(index);
    r.inUse = true;
    r.sessionID = 0x1a2b;
    r.hasProcess = true;
    r.processState = state;
    r.waitAction = 3;
    r.indexInRunGate = 9;
    r.dataBytes = 1536;
    r.nationality = 2;
    r.apexNotKick = false;
    return r;
}

class WatchViewTest : public ConsoleFixture {
protected:
    // Builds a snapshot from whatever the fake service holds at that moment, with a fixed start
    // time and 2 minutes of running. The figures have to be filled in before the call.
    WatchSnapshot Take(bool started = false) {
        LogLights lights;
        lights.Build();
        return MakeWatchSnapshot({service.figures, service.playerWatch.get(), service, started, "2026-12-13 10:00:00", 2},
                                 lights);
    }
};

TEST_F(WatchViewTest, LabelsCarryTheirFiguresInRefreshOrder) {
    WatchFigures& f = service.figures;
    f.centerGateConnected = true;
    f.runGate.sendQueue = 4;
    f.runGate.recvRate = 2048;
    // The first figure is the connection count, the second the send queue and the third the
    // receive rate; the caption prints them as Send 1, 512/s, Cnt: 2.
    f.mapServer = {2, 1, 512, 0, {}};
    f.packTotal = 17;
    f.packMax = 90;
    f.recvPile = 3;
    f.recvState = "0.00 kb/s";
    // The flags go by position: the first is the RunGate tab, the second the MapServer tab and the
    // last the Manager tab, which gives prepare = 1, 0 and 1 below.
    f.prepared = {true, false, true, false, false, true};
    f.funcs = {"A", "B"};
    f.interfaceRecvCount = 12;
    service.playerWatch = std::make_shared<PlayerWatchCopy>();
    service.playerWatch->poolSize = 3000;
    service.playerWatch->onlineCount = 12;
    service.playerWatch->freeCount = 2988;
    service.playerWatch->loginQueue = 5;
    service.playerWatch->loading = 1;
    // One map row. The "Cnt = 1" label counts such rows and does not add up the players on the
    // maps.
    service.playerWatch->maps = {{101, 3, 4}};

    const WatchSnapshot s = Take(true);
    std::vector<std::string> ids;
    for (const WatchLabel& l : s.labels) ids.push_back(l.id);
    // Compared as a whole list, because the order is part of what is promised: a new label has to
    // be added here at its place in the refresh order.
    EXPECT_EQ(ids, (std::vector<std::string>{"centerGate", "poolCaption", "onlineCaption", "runGateCaption",
                                             "mapServerCaption", "packTotal", "overTimeKick", "logicThread",
                                             "mapPlayerCount", "recvPile", "recvState", "sendPile", "sendState",
                                             "loginQueue", "tabRunGate", "tabMapServer", "tabDataServer",
                                             "tabGameServer", "tabInterfaceServer", "tabManager", "funcRegCount",
                                             "startTime", "fatal", "logFail", "interfaceRecv"}));
    struct Case {
        const char* id;
        const char* text;
    };
    for (const Case& c : {
             Case{"centerGate", "CenterGate Connect=1"},
             Case{"poolCaption", "PlayerPool : 3000 (Online : 12) Free(2988)"},
             Case{"onlineCaption", "PlayerPool : 3000 (Online : 12) Free(2988)"},
             Case{"runGateCaption", "RunGateSendQueue:  4, RecvSpeed : 2048/s"},
             Case{"mapServerCaption", "MapServerSendQueue: Send 1, RecvSpeed : 512/s, Cnt: 2"},
             Case{"packTotal", "PackTotal : 17, Max : 90"},
             Case{"mapPlayerCount", "Cnt = 1"},
             Case{"recvPile", "RecvPile : 3"},
             Case{"recvState", "RecvState : 0.00 kb/s"},
             Case{"loginQueue", "LoginQueueCnt : 5, DataBaseLoadPlayer : 1"},
             Case{"tabRunGate", "RunGate : prepare = 1"},
             Case{"tabMapServer", "MapServer : prepare = 0"},
             Case{"tabManager", "Manager : prepare = 1"},
             Case{"funcRegCount", "Reg Count 2"},
             Case{"startTime", "StartTime : 2026-12-13 10:00:00, RunTime : 2 Min"},
             Case{"interfaceRecv", "Total Recv Pack Count : 12"},
         })
        EXPECT_EQ(Label(s, c.id), c.text) << c.id;
    // The same two names feed this list and the "Reg Count 2" label, so the two must agree.
    EXPECT_EQ(s.funcReg.rows, (std::vector<std::vector<std::string>>{{"A"}, {"B"}}));
    const std::vector<std::string> peerColumns = {"IP", "积压", "从GameServer接收", "发送到GameServer"};
    EXPECT_EQ(s.interfaceServer.columns, peerColumns) << "the interface server list has the game server's captions";
    EXPECT_TRUE(s.interfaceServer.rows.empty());
    EXPECT_EQ(s.mapPlayer.rows, (std::vector<std::vector<std::string>>{{"101", "3", "4"}}));
}

TEST_F(WatchViewTest, BeforeStartTheStartTimeLabelKeepsItsCaptionAndFiguresAreZero) {
    // No player copy is filled in by this test, and the pool labels and rows must still come out
    // as zeros and an empty list.
    const WatchSnapshot s = Take(false);
    EXPECT_EQ(Label(s, "startTime"), "StartTime");
    EXPECT_EQ(Label(s, "poolCaption"), "PlayerPool : 0 (Online : 0) Free(0)");
    EXPECT_EQ(s.pool.total, 0);
    EXPECT_TRUE(s.pool.rows.empty());
}

TEST_F(WatchViewTest, PlayerRowsFollowTheListsRules) {
    const std::vector<std::string> running = PlayerPoolCells(Player(5, psWaitFor));
    // The cells are matched to the columns by position alone, so a row has to be exactly as long
    // as the column list. The indexes used below depend on that.
    ASSERT_EQ(running.size(), kPlayerPoolColumns.size());
    EXPECT_EQ(running[1], "4000000000") << "unsigned";
    EXPECT_EQ(running[7], "True");
    EXPECT_EQ(running[11], "0x1a2b");
    EXPECT_EQ(running[16], "psWaitFor");
    EXPECT_EQ(running[17], "3");
    // 1536 / 1024 with two decimals.
    EXPECT_EQ(running[20], "1.50");

    struct Case {
        int32_t state;
        bool poolBlank;        // the pool list leaves the process columns empty
        std::string poolState;  // else its "微线程状态"
        std::string onlineState;
    };
    for (const Case& c : {Case{psExit, true, "", "psExit"}, Case{9, false, " ", "Unknown"},
                          Case{psCreate, false, "psCreate", "psCreate"}}) {
        const std::vector<std::string> pool = PlayerPoolCells(Player(1, c.state));
        const std::vector<std::string> online = PlayerOnlineCells(Player(1, c.state));
        // The online list has one column fewer than the pool list, so the process state sits at 15
        // there and at 16 in the pool list.
        ASSERT_EQ(online.size(), kPlayerPoolColumns.size() - 1);
        // The two lists treat odd states differently. For psExit the pool list blanks its process
        // columns while the online list still names the state; for the unknown state 9 the pool
        // list shows a single space and the online list "Unknown".
        EXPECT_EQ(online[15], c.onlineState) << c.state;
        EXPECT_EQ(online.back(), "0") << "ApexNotKick";
        if (c.poolBlank) {
            // Blank means present but empty: the row keeps its full length, so the columns stay
            // aligned.
            for (size_t i = 16; i < pool.size(); ++i) EXPECT_EQ(pool[i], "") << "column " << i;
        } else {
            EXPECT_EQ(pool[16], c.poolState) << c.state;
            EXPECT_EQ(pool[20], "1.50") << c.state;
        }
    }
    PlayerWatchRow noProcess = Player(2, psRun);
    // The state is still psRun, but without a process it must not be shown.
    noProcess.hasProcess = false;
    noProcess.inUse = false;
    const std::vector<std::string> online = PlayerOnlineCells(noProcess);
    EXPECT_EQ(online[15], "") << "no process, no process columns";
    EXPECT_EQ(PlayerPoolCells(noProcess)[7], "False");
}

TEST_F(WatchViewTest, EngineStateListsHaveFourteenCaptionedRows) {
    const std::vector<std::string> rows = EngineStateRows(service, EEngine::MapServer);  // statistic i is 2000 + i
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[0], "+MaxCloseEndure:2000");
    // Whole units only: 2001 / 1024 is about 1.95 and is shown as 1, not rounded to 2.
    EXPECT_EQ(rows[1], "+TotalRecvByte:1 KB") << "2001 bytes";
    EXPECT_EQ(rows[3], "+IOCPObjTotal:2003个");
    // An empty row that still takes up a position, so the rows after it keep their numbers.
    EXPECT_EQ(rows[6], "");
    EXPECT_EQ(rows[13], "+PopSend:2013");
}

TEST_F(WatchViewTest, PagingServesTheRowsAskedWithTheTotalAndAsksForTheNextWindow) {
    service.started = true;
    service.playerWatch = std::make_shared<PlayerWatchCopy>();
    service.playerWatch->poolSize = 100000;
    // The copy holds slots 500 to 502 of a pool of 100000, so most rows a page could ask for are
    // not at hand.
    service.playerWatch->poolWindow = {500, 3};
    for (int32_t i = 500; i < 503; ++i) service.playerWatch->poolRows.push_back(Player(i, psRun));

    ConsoleWatch watch(service);
    ConsoleSnapshot s;
    // Taking the watch also passes both windows on to the service unchanged, so the rows wanted
    // now can be in a later copy.
    s.watch = watch.Take("", 0, {501, 50}, {0, 20});
    ASSERT_EQ(service.watchRequests.size(), 1u);
    EXPECT_EQ(service.watchRequests[0].first, (PlayerWindow{501, 50}));
    EXPECT_EQ(service.watchRequests[0].second, (PlayerWindow{0, 20}));

    const json page = json::parse(PlayersJson(s, false, 501, 4));
    EXPECT_EQ(page["total"], 100000);
    EXPECT_EQ(page["offset"], 501);
    // Rows 501 to 504 were asked for and only 501 and 502 are in the copy. The other two come back
    // as null instead of being left out, so a row's place in the page still gives its slot.
    ASSERT_EQ(page["rows"].size(), 4u);
    EXPECT_EQ(page["rows"][0][0], "501");
    EXPECT_EQ(page["rows"][1][0], "502");
    EXPECT_TRUE(page["rows"][2].is_null()) << "not copied yet";
    // Slot 99999 is the last of 100000, so 50 rows from there shrink to one.
    EXPECT_EQ(json::parse(PlayersJson(s, false, 99999, 50))["rows"].size(), 1u) << "clipped to the pool";
}

class WatchActionTest : public ConsoleFixture {
protected:
    void Run(EConsoleAction action, ConsoleArgs args = {}, std::shared_ptr<FindPlayerReply> found = {}) {
        // The address names who asked and turns up in the log line of the command. The reply is
        // used only by the look-up; the other actions pass an empty pointer.
        RunConsoleCommand(*frm, {action, "127.0.0.1:9", std::move(args), std::move(found)});
    }
    std::optional<int32_t> Find(const std::string& accID) {
        auto reply = std::make_shared<FindPlayerReply>();
        // The future is taken before the command runs, and the command has to fulfil the promise:
        // this function keeps the reply alive, so without an answer get() would wait forever.
        auto answer = reply->get_future();
        Run(EConsoleAction::FindPlayer, {accID}, reply);
        return answer.get();
    }
    // Runs while the test object is being constructed. The base fixture is complete by then, so
    // each test body begins with a created form whose service is not started.
    TBalanceServerMainFrm* frm = &Create();
};

TEST_F(WatchActionTest, FindAnswersTheSlotOrNoExistAndKickTakesExactlyTheSelectedSlots) {
    // Two different negatives: no value means the server is not started, while -1 means it looked
    // and found no such account.
    EXPECT_EQ(Find("Acc7"), std::nullopt) << "not started";
    service.started = true;
    service.accounts = {{"Acc7", 7}};
    EXPECT_EQ(Find("Acc7"), 7);
    EXPECT_EQ(Find("Nobody"), -1);
    EXPECT_EQ(json::parse(FoundJson(-1)), json::parse(R"({"found":false,"message":"No Exist!"})"));
    EXPECT_TRUE(service.kicks.empty()) << "a look-up changes nothing";

    LogCapture cap;
    Run(EConsoleAction::KickPlayers, {{}, {4, 9, 17}});
    // One call per chosen slot in the order given, each with the same second value, 22.
    EXPECT_EQ(service.kicks, (std::vector<std::pair<int32_t, uint8_t>>{{4, 22}, {9, 22}, {17, 22}}));
    // The log gets one line per command, not one per player kicked.
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Console: kick-players requested by 127.0.0.1:9"), 1);
}

TEST_F(WatchActionTest, SwitchesWriteTheirSettingAndTheOtherActionsReachTheService) {
    service.started = true;
    // The flag is the fourth argument. The switch is written to the settings and also takes effect
    // in the service at once, without a press of Apply.
    Run(EConsoleAction::EnableWatch, {{}, {}, 0, true});
    EXPECT_TRUE(service.grading);
    EXPECT_TRUE(frm->Settings().Bool("btEnableWatch"));
    Run(EConsoleAction::DebugModule, {{}, {}, 0, true});
    EXPECT_TRUE(frm->Settings().Bool("cbDebugModule"));
    EXPECT_TRUE(IsDebugModule());
    // Besides testing the off direction, this leaves the process-wide debug flag off for later
    // tests.
    Run(EConsoleAction::DebugModule, {{}, {}, 0, false});
    EXPECT_FALSE(IsDebugModule());

    Run(EConsoleAction::WatchPlayer, {{}, {3}});
    Run(EConsoleAction::KickRunGate, {{}, {1}});
    Run(EConsoleAction::ForceVersion, {{}, {}, 2});
    Run(EConsoleAction::DeleteFamily, {{}, {}, 77});
    Run(EConsoleAction::ClearGrade);
    Run(EConsoleAction::ResetMapPlayer);
    EXPECT_EQ(service.watched, std::vector<int32_t>{3});
    EXPECT_EQ(service.runGateKicks, std::vector<int32_t>{1});
    EXPECT_EQ(service.versions, std::vector<int32_t>{2});
    EXPECT_EQ(service.families, std::vector<uint32_t>{77});
    EXPECT_EQ(service.gradeClears, 1);
    EXPECT_EQ(service.mapResets, 1);

    // A setting changes in memory only; Save writes it.
    Run(EConsoleAction::SetSetting, {{}, {}, 0, false, "edtSSIP", "10.1.2.3"});
    // A number setting takes its value from the numeric argument, and a text setting such as
    // edtSSIP from the last one.
    Run(EConsoleAction::SetSetting, {{}, {}, 77, false, "edtServerNO"});
    EXPECT_EQ(frm->Settings().Text("edtSSIP"), "10.1.2.3");
    EXPECT_EQ(frm->Settings().Int("edtServerNO"), 77);
    // The new address is already visible in the settings but must not be in the file before Save.
    EXPECT_EQ(TempFolder::Read(m_Folder.Path() / "Config/Config.ini").find("10.1.2.3"), std::string::npos);
    Run(EConsoleAction::Save);
    EXPECT_NE(TempFolder::Read(m_Folder.Path() / "Config/Config.ini").find("10.1.2.3"), std::string::npos);

    // With the server stopped, an action on players is turned away with a warning that names it.
    service.started = false;
    LogCapture cap;
    Run(EConsoleAction::KickPlayers, {{}, {1}});
    EXPECT_EQ(cap.Count(ELogLevel::Warn, "Console: kick-players refused"), 1);
}

// What the HTTP thread checks before an action is queued: pool 10, RunGate row 0 connected, row 1 empty.
TEST(WatchActionArgsTest, BadInputIsRefusedWithAReason) {
    ConsoleSnapshot s;
    // The rules that need live figures are checked against this snapshot: with a pool of 10 the
    // slots run from 0 to 9, so 9 is accepted and 10 refused.
    s.watch.pool.total = 10;
    // Row 1 exists but has no address. It is therefore refused as unconnected, while index 2 is
    // refused as not being a row.
    s.watch.runGate.rows = {{"127.0.0.1", "0"}, {"", ""}};
    struct Case {
        EConsoleAction action;
        const char* body;
        const char* error;  // empty: taken
    };
    for (const Case& c : {
             Case{EConsoleAction::FindPlayer, R"({"accID":"SimAcc1"})", ""},
             Case{EConsoleAction::FindPlayer, R"({"accID":""})", "accID"},
             Case{EConsoleAction::FindPlayer, R"({"accID":5})", "accID"},
             Case{EConsoleAction::KickPlayers, R"({"indexes":[0,9]})", ""},
             Case{EConsoleAction::KickPlayers, R"({"indexes":[10]})", "index 10 is not a slot"},
             Case{EConsoleAction::KickPlayers, R"({"indexes":[]})", "non-empty"},
             Case{EConsoleAction::KickPlayers, R"({"indexes":["1"]})", "integer"},
             Case{EConsoleAction::WatchPlayer, R"({"index":-1})", "not a row"},
             Case{EConsoleAction::KickRunGate, R"({"index":0})", ""},
             Case{EConsoleAction::KickRunGate, R"({"index":1})", "no RunGate is connected"},
             Case{EConsoleAction::KickRunGate, R"({"index":2})", "not a row"},
             Case{EConsoleAction::EnableWatch, R"({"on":1})", "true or false"},
             Case{EConsoleAction::ForceVersion, R"({"version":"tsvGB"})", ""},
             Case{EConsoleAction::ForceVersion, R"({"version":"GB"})", "tsvGB"},
             Case{EConsoleAction::DeleteFamily, R"({"family":4294967296})", "family"},
             Case{EConsoleAction::DeleteFamily, "not json", "JSON object"},
             Case{EConsoleAction::ClearGrade, "", ""},
             Case{EConsoleAction::SetSetting, R"({"key":"edtServerNO","value":42})", ""},
             Case{EConsoleAction::SetSetting, R"({"key":"edtServerNO","value":"42"})", "32-bit integer"},
             Case{EConsoleAction::SetSetting, R"({"key":"edtServerNO","value":4294967296})", "32-bit integer"},
             Case{EConsoleAction::SetSetting, R"({"key":"cbDebugModule","value":0})", "true or false"},
             Case{EConsoleAction::SetSetting, R"({"key":"edtSSIP","value":"a\nb"})", "one line"},
             Case{EConsoleAction::SetSetting, R"({"key":"edtNothing","value":1})", "no setting named edtNothing"},
         }) {
        std::string error;
        const std::optional<ConsoleArgs> args = ParseActionArgs(c.action, c.body, &s, error);
        // The error text doubles as the expected result: an empty one means the input must be
        // accepted. 4294967296 is 2 to the power 32, one more than an unsigned 32-bit value holds,
        // so it is refused for a family and for an integer setting.
        EXPECT_EQ(args.has_value(), *c.error == '\0') << c.body << ": " << error;
        // An empty text is found in any string, so for accepted input this line checks nothing
        // more. For refused input the message must contain the given part.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
    }
    std::string error;
    // The version arrives as a name and is handed on as a number, here 2.
    EXPECT_EQ(ParseActionArgs(EConsoleAction::ForceVersion, R"({"version":"tsvBIG5"})", &s, error)->number, 2);
    // Index 0 is accepted when a snapshot is given, so the missing snapshot alone causes the
    // refusal.
    EXPECT_FALSE(ParseActionArgs(EConsoleAction::KickPlayers, R"({"indexes":[0]})", nullptr, error))
        << "no snapshot, no pool to check against";
}

}  // namespace
}  // namespace MMORPG
