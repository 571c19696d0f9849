// The web console's view models, snapshot hand-over and commands, over the
// controller and a fake service, without a server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <set>

#include "console/ConsoleCommands.h"
#include "console/ConsoleFixture.h"
#include "console/ConsoleJson.h"
#include "console/ConsoleSnapshot.h"
#include "console/ConsoleSnapshotStore.h"
#include "net/QZNetDefine.h"
#include "runtime/Clock.h"
#include "runtime/TempFolder.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using nlohmann::json;

// A timeout of 0 makes poll return at once, so this asks for the state now and never waits.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Returns the first row with the key, or null. The pointer leads into groups, so it is good only
// while that vector lives unchanged. group is written on a hit only.
const SettingRow* FindRow(const std::vector<SettingsGroupView>& groups, std::string_view key,
                          ESettingsGroup* group = nullptr) {
    for (const SettingsGroupView& g : groups)
        for (const SettingRow& r : g.rows)
            if (r.key == key) {
                if (group) *group = g.group;
                return &r;
            }
    return nullptr;
}

using ConsoleViewModelTest = ConsoleFixture;

TEST_F(ConsoleViewModelTest, RunMinutesCountFromTheLastStartAndOnlyWhileRunning) {
    // 4096 ms before the 32-bit tick wraps. After the advance of 150000 the tick reads 145904, and
    // only an unsigned difference still gives the true run time.
    ScopedManualClock clock(0xFFFFF000u);  // the run crosses the wrap of the tick
    TBalanceServerMainFrm& f = Create();
    ConsoleViewModel m = MakeViewModel(f, GetTickMs());
    EXPECT_EQ(m.caption, "RazozIdaziz");
    EXPECT_EQ(m.statusText, "Wait Click Start...");
    EXPECT_TRUE(m.startEnabled);
    EXPECT_FALSE(m.stopEnabled);
    EXPECT_TRUE(m.startDateTime.empty());

    ASSERT_TRUE(f.btn_StartClick());
    clock->Advance(150000);  // two and a half minutes
    m = MakeViewModel(f, GetTickMs());
    EXPECT_TRUE(m.running);
    // 150000 ms are 2.5 minutes; the part of a minute is dropped, not rounded up.
    EXPECT_EQ(m.runMinutes, 2u);
    EXPECT_FALSE(m.startDateTime.empty());
    EXPECT_TRUE(m.statusLightVisible);
    EXPECT_EQ(m.statusLightColour, 0xFFFF00u);

    f.Btn_StopClick();
    // Counting on from the start would give 210000 ms, so 3 minutes. The expected 0 shows that the
    // running state decides and not the clock alone.
    clock->Advance(60000);
    m = MakeViewModel(f, GetTickMs());
    EXPECT_FALSE(m.running);
    EXPECT_EQ(m.runMinutes, 0u) << "a stopped server does not run";
    EXPECT_EQ(m.statusText, "Disconnect");
}

TEST_F(ConsoleViewModelTest, SettingsShowEveryKeyOnceWithItsValueAndDefault) {
    // Written before Create, which reads it at start-up. cbDebugModule is given as a word here and
    // has to come out as the number 1.
    TempFolder::Write(m_Folder.Path() / "Config/Config.ini",
                      "[VornServer]\nedtServerNO=7\ncbDebugModule=true\nedtGateServerHackAttackValue=12\n");
    TBalanceServerMainFrm& f = Create();
    const std::vector<SettingsGroupView> groups = MakeSettingsView(f.Settings());

    ASSERT_EQ(groups.size(), 4u);
    // The captions are compared by index, so the order of the groups is fixed too.
    const char* captions[] = {"Setting(Need Restart On Change)", "RealTimeSetting", "IOCP Param For Gate Server",
                              "IOCP Param For Map Server"};
    // A multiset keeps duplicates, so a key shown in two groups makes the comparison fail; a plain
    // set would hide it.
    std::multiset<std::string> shown;
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].caption, captions[i]);
        for (const SettingRow& r : groups[i].rows) shown.insert(r.key);
    }
    std::multiset<std::string> declared;
    for (const SettingDef& d : kServerIniSettings) declared.emplace(d.key);
    for (const SettingDef& d : kConfigIniSettings) declared.emplace(d.key);
    EXPECT_EQ(shown, declared);

    struct Case {
        std::string_view key;
        ESettingsGroup group;
        int32_t number;
        std::string text;
        int32_t defNumber;
    };
    // The first three keys are in the file, so value and default differ, as with 7 against 0 for
    // edtServerNO. The others show their default in both places. A text row carries 0 as its
    // number, and a number row an empty text.
    for (const Case& c : {
             Case{"edtServerNO", ESettingsGroup::RealTime, 7, "", 0},
             Case{"cbDebugModule", ESettingsGroup::RealTime, 1, "", 0},
             Case{"edtGateServerHackAttackValue", ESettingsGroup::GateIocp, 12, "", kNoEngineLimit},
             Case{"edtMapServerHackAttackValue", ESettingsGroup::MapIocp, kNoEngineLimit, "", kNoEngineLimit},
             Case{"edtRunGatePort", ESettingsGroup::NeedRestart, 19000, "", 19000},
             Case{"edtCenterGateServerIP", ESettingsGroup::NeedRestart, 0, "127.0.0.1", 0},
         }) {
        ESettingsGroup group{};
        const SettingRow* row = FindRow(groups, c.key, &group);
        // Must be an ASSERT, as the lines below read through the pointer.
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(group, c.group) << c.key;
        EXPECT_EQ(row->number, c.number) << c.key;
        EXPECT_EQ(row->text, c.text) << c.key;
        EXPECT_EQ(row->defNumber, c.defNumber) << c.key;
    }
}

// Each IOCP group holds exactly the keys its Apply button hands to its engine.
TEST_F(ConsoleViewModelTest, EachIocpGroupIsWhatItsApplyButtonReads) {
    TBalanceServerMainFrm& f = Create();
    const std::vector<SettingsGroupView> groups = MakeSettingsView(f.Settings());
    struct Case {
        ESettingsGroup group;
        EEngine engine;
        EConsoleAction action;
    };
    // Runs on through both groups, so each key gets a number of its own from 1001 up, and a value
    // handed to the wrong engine cannot match by chance.
    int32_t value = 1000;
    for (const Case& c : {Case{ESettingsGroup::GateIocp, EEngine::RunGate, EConsoleAction::ApplyIocpGate},
                          Case{ESettingsGroup::MapIocp, EEngine::MapServer, EConsoleAction::ApplyIocpMap}}) {
        std::set<int64_t> written;
        // The enum value serves as the index, so the groups must stand in the order of
        // ESettingsGroup. Only the keys are used here, so it does no harm that the view was built
        // before the writes.
        for (const SettingRow& r : groups[static_cast<size_t>(c.group)].rows) {
            f.Settings().Config().WriteInt(r.key, ++value);
            written.insert(value);
        }
        // Drops the options recorded earlier, such as those of the group before, so that only this
        // command's calls are compared.
        service.options.clear();
        RunConsoleCommand(f, {c.action, "test"});
        std::set<int64_t> applied;
        for (const FakeService::OptionCall& o : service.options) {
            EXPECT_EQ(o.engine, c.engine);
            applied.insert(o.value);
        }
        // Equal sets mean that no key of the group is left out and none from elsewhere is applied.
        // The order of the calls does not count.
        EXPECT_EQ(applied, written);
    }
}

TEST(ConsoleSnapshotStoreTest, RefreshesOnlyWhileAskedAtMostOnceASecondOrAtOnceAfterAnAction) {
    ConsoleSnapshotStore store;
    EXPECT_EQ(store.Latest(), nullptr);
    EXPECT_TRUE(store.NeedsRefresh(100)) << "the first one is always built";
    // The first member is takenAt, so this snapshot was taken at tick 100.
    store.Publish({100, {}, {}, {}, {}});

    EXPECT_FALSE(store.NeedsRefresh(100 + 60000)) << "nobody asked";
    // Latest also notes that somebody is looking. After this call the age counts: 999 ms is too
    // young, 1000 ms is due.
    ASSERT_NE(store.Latest(), nullptr);
    EXPECT_EQ(store.Latest()->takenAt, 100u);
    EXPECT_FALSE(store.NeedsRefresh(100 + 999));
    EXPECT_TRUE(store.NeedsRefresh(100 + 1000));
    store.Publish({1100, {}, {}, {}, {}});
    // Publishing clears the note, so without a new call to Latest even an age of 5000 ms asks for
    // nothing.
    EXPECT_FALSE(store.NeedsRefresh(1100 + 5000)) << "asked before the last publish only";

    store.Invalidate();
    // The snapshot is 1 ms old and nobody has asked since, so Invalidate overrides both
    // conditions. The next Publish uses it up.
    EXPECT_TRUE(store.NeedsRefresh(1101)) << "an action changed what the page shows";
    store.Publish({1101, {}, {}, {}, {}});
    EXPECT_FALSE(store.NeedsRefresh(1102));
}

TEST(ConsoleSnapshotStoreTest, AReaderKeepsItsSnapshotWhileANewOneIsPublished) {
    ConsoleSnapshotStore store;
    ConsoleSnapshot first;
    first.takenAt = 1;
    first.view.statusText = "Running...";
    store.Publish(std::move(first));
    // The shared pointer keeps the old snapshot alive. Publish puts a new one in its place and
    // leaves the held one unchanged, so a reader can go on without a lock.
    const std::shared_ptr<const ConsoleSnapshot> held = store.Latest();
    store.Publish({2, {}, {}, {}, {}});
    EXPECT_EQ(held->view.statusText, "Running...");
    EXPECT_EQ(store.Latest()->takenAt, 2u);
}

TEST(ConsoleCommandTest, NamesRoundTripAndUnknownNamesAreRefused) {
    for (EConsoleAction a : {EConsoleAction::Start, EConsoleAction::Stop, EConsoleAction::Save, EConsoleAction::Apply,
                             EConsoleAction::ApplyIocpGate, EConsoleAction::ApplyIocpMap})
        EXPECT_EQ(ConsoleActionByName(ConsoleActionName(a)), a) << ConsoleActionName(a);
    // Names are matched exactly: a capital letter or a trailing blank is enough to be refused.
    for (const char* bad : {"", "Start", "view", "apply-iocp", "start "}) EXPECT_FALSE(ConsoleActionByName(bad)) << bad;
}

TEST(ConsoleCommandTest, APushWakesThePollAndTakingClearsIt) {
    ConsoleCommandQueue queue;
    EXPECT_FALSE(Readable(queue.WakeFd()));
    ASSERT_TRUE(queue.Push({EConsoleAction::Save, "a"}));
    ASSERT_TRUE(queue.Push({EConsoleAction::Stop, "b"}));
    // Two pushes, then one TakeAll: it returns both in the order they came and leaves the
    // descriptor quiet, however many pushes had woken it.
    EXPECT_TRUE(Readable(queue.WakeFd()));
    const std::vector<ConsoleCommand> taken = queue.TakeAll();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].action, EConsoleAction::Save);
    EXPECT_EQ(taken[1].remote, "b");
    EXPECT_FALSE(Readable(queue.WakeFd()));
    EXPECT_TRUE(queue.TakeAll().empty());
}

TEST(ConsoleCommandTest, AFullQueueRefusesInsteadOfGrowing) {
    ConsoleCommandQueue queue;
    for (size_t i = 0; i < ConsoleCommandQueue::kMaxPending; ++i) ASSERT_TRUE(queue.Push({EConsoleAction::Save, ""}));
    EXPECT_FALSE(queue.Push({EConsoleAction::Save, ""}));
    // The refused command was not stored, and the older ones were not pushed out for it. Emptying
    // the queue makes room again.
    EXPECT_EQ(queue.TakeAll().size(), ConsoleCommandQueue::kMaxPending);
    EXPECT_TRUE(queue.Push({EConsoleAction::Save, ""}));
}

TEST_F(ConsoleViewModelTest, CommandsPressTheirButtonAndLogWhoAsked) {
    TBalanceServerMainFrm& f = Create();
    LogCapture cap;
    RunConsoleCommand(f, {EConsoleAction::Start, "127.0.0.1:5555"});
    EXPECT_TRUE(service.started);
    EXPECT_TRUE(f.View().running);
    // Another port than for the start, so the log lines show that each command names its own
    // sender.
    RunConsoleCommand(f, {EConsoleAction::Stop, "127.0.0.1:5556"});
    EXPECT_FALSE(service.started);
    EXPECT_TRUE(f.View().startEnabled);

    std::vector<std::string> lines;
    // Start and stop may log other lines as well; only those with the console's prefix are
    // compared, in order.
    for (const LogCapture::Entry& e : cap.Entries())
        if (e.level == ELogLevel::Info && e.text.starts_with("Console: ")) lines.push_back(e.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Console: start requested by 127.0.0.1:5555",
                                               "Console: stop requested by 127.0.0.1:5556"}));
}

TEST(ConsoleJsonTest, ValuesKeepTheirTypeAndBadBytesDoNotBreakTheAnswer) {
    ConsoleSnapshot s;
    // The byte 0xFF never occurs in UTF-8, and nlohmann::json by default throws when it writes
    // such a string. The blank after it also ends the hex escape, which would otherwise swallow
    // the b.
    s.view.statusText = "bad \xff byte";
    s.view.running = true;
    s.view.runMinutes = 3;
    // Each row is key, type, number, text, default number and default text. The type decides which
    // pair goes into the answer: the Bool row holds 1 and 0 and comes out as true and false.
    s.settings.push_back({ESettingsGroup::RealTime,
                          "RealTimeSetting",
                          {{"cbDebugModule", EKvType::Bool, 1, "", 0, ""},
                           {"edtServerNO", EKvType::Int, -4, "", 0, ""},
                           {"edtSSIP", EKvType::Text, 0, "10.0.0.1", 0, "127.0.0.1"}}});
    s.threads.push_back({"ServerCoreSendThread", {"42", "3", "1", "Running"}});

    // parse throws on malformed text, so it is itself a check of the answer.
    const json view = json::parse(ViewJson(s));
    EXPECT_EQ(view["running"], true);
    EXPECT_EQ(view["runMinutes"], 3);
    EXPECT_NE(view["statusText"].get<std::string>().find("bad "), std::string::npos);

    const json rows = json::parse(SettingsJson(s))["groups"][0]["rows"];
    EXPECT_EQ(rows[0]["value"], true);
    EXPECT_EQ(rows[0]["default"], false);
    EXPECT_EQ(rows[1]["value"], -4);
    EXPECT_EQ(rows[1]["type"], "int");
    EXPECT_EQ(rows[2]["value"], "10.0.0.1");
    EXPECT_EQ(rows[2]["default"], "127.0.0.1");

    const json threads = json::parse(ThreadsJson(s));
    // The thread's name is a column of its own in front of the four cells, which makes five.
    EXPECT_EQ(threads["columns"].size(), 5u);
    EXPECT_EQ(threads["rows"][0], json::array({"ServerCoreSendThread", "42", "3", "1", "Running"}));
}

}  // namespace
}  // namespace MMORPG
