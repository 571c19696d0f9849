// The packet recorders: counting, the cap, the filter modes, the hook, the
// manager and the links' look-up.
#include "console/PackRecorder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace MMORPG {
namespace {

// Taking the vector by value lets a test write the packet as a braced list. Record gets a pointer
// and a length, so an empty list becomes a packet of length 0, which is still counted and kept.
void Feed(OneWayPackRec& way, std::vector<uint8_t> bytes, uint32_t session = 0, int32_t order = 0) {
    way.Record(bytes.data(), bytes.size(), session, order);
}

TEST(PackRecorderTest, HexTextIsUpperCasePairsEachFollowedByABlank) {
    const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x1B};
    EXPECT_EQ(PackHexText(bytes, 4), "00 0A FF 1B ");
    EXPECT_EQ(PackHexText(bytes, 0), "");
}

TEST(PackRecorderTest, ADisabledWayCountsEveryPacketSoTheFirstRecordKeepsItsTrueNumber) {
    OneWayPackRec way("RunGate Recv");
    // Nothing has enabled the way yet, so the three packets raise the pack count to 3 and leave no
    // record. The first packet kept afterwards therefore carries Index 4.
    for (int i = 0; i < 3; ++i) Feed(way, {1, 2});
    EXPECT_EQ(way.GetPackCount(), 3u);
    EXPECT_EQ(way.GetRecordCount(), 0);

    way.SetEnabled(true);
    Feed(way, {0xAB}, 0x1234, 5);
    ASSERT_EQ(way.RebuildView(), 1);
    const std::vector<tagOnePackData> rows = way.Rows(0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Index, 4u);
    EXPECT_EQ(rows[0].HexText, "AB ");
    EXPECT_EQ(rows[0].Data, std::vector<uint8_t>{0xAB});
    EXPECT_EQ(rows[0].SessionID, 0x1234u);
    EXPECT_EQ(rows[0].PackOrder, 5);
    EXPECT_EQ(rows[0].TimeText.size(), 8u);  // HH:MM:SS
}

TEST(PackRecorderTest, TheRecordPastTheCapStartsTheWayOverAndTheCountGoesOn) {
    OneWayPackRec way("w");
    way.SetEnabled(true);
    // The cast wraps after 255, so the byte 0x07 turns up again and again among the records. The
    // loop ends exactly at the cap, which must not yet drop anything.
    for (int i = 0; i < OneWayPackRec::kMaxRecords; ++i) Feed(way, {static_cast<uint8_t>(i)});
    EXPECT_EQ(way.GetRecordCount(), OneWayPackRec::kMaxRecords);
    way.SetMode(pfmOnlyMatching);
    way.AddWatch("07");
    // The view must hold rows at this point; otherwise the ShownCount of 0 further down would
    // prove nothing about the overflow.
    EXPECT_GT(way.RebuildView(), 0);

    Feed(way, {0x07});
    // Overflow does not push out the oldest record. It drops them all and keeps just the packet
    // that did not fit, whose number still follows on from the packets before it.
    EXPECT_EQ(way.GetRecordCount(), 1);
    EXPECT_EQ(way.ShownCount(), 0);  // the view was emptied with the records
    EXPECT_EQ(way.RebuildView(), 1);
    EXPECT_EQ(way.Rows(0, 5).at(0).Index, static_cast<uint32_t>(OneWayPackRec::kMaxRecords + 1));
    EXPECT_EQ(way.GetPackCount(), static_cast<uint32_t>(OneWayPackRec::kMaxRecords + 1));
}

TEST(PackRecorderTest, LargePacketsStartTheWayOverAtTheByteCapLongBeforeTheRecordCap) {
    OneWayPackRec way("w");
    way.SetEnabled(true);
    // Each byte takes three characters of hex text, two digits and a blank, so 1 MiB of data adds
    // 3 MiB of text to itself.
    const std::vector<uint8_t> mib(1u << 20, 0x5A);  // a record of it holds 4 MiB with its hex text
    // The byte cap divided by 4 MiB gives the number of such records that fit. The next one must
    // start the way over although the record count is far from its own cap.
    const int perWay = static_cast<int>(OneWayPackRec::kMaxRecordBytes / (4u << 20));
    for (int i = 0; i < perWay; ++i) way.Record(mib.data(), mib.size());
    EXPECT_EQ(way.GetRecordCount(), perWay);
    way.Record(mib.data(), mib.size());
    EXPECT_EQ(way.GetRecordCount(), 1);
    EXPECT_EQ(way.GetPackCount(), static_cast<uint32_t>(perWay + 1));
}

TEST(PackRecorderTest, PatternsMatchAsSubstringsOfTheHexTextUnderEachMode) {
    struct Case {
        std::vector<uint8_t> bytes;
        // Whether the hex text of the packet contains the pattern "0A 0B"; the mode then decides
        // what a match means.
        bool matches;
    };
    const std::vector<Case> packets = {
        {{0x01, 0x0A, 0x0B, 0x02}, true},  // 0A followed by 0B
        {{0x0A, 0x0B}, true},
        {{0x0A, 0x01, 0x0B}, false},  // both, but not in a row
        {{0x0B, 0x0A}, false},
        {{0x10, 0xA0, 0xB0}, false},  // "10 A0 B0 ": no pair boundary gives "0A 0B"
        {{}, false},
    };
    // A fresh recorder for each mode makes the packet numbers start at 1 again, which is why the
    // expected Index below is i + 1.
    for (const int32_t mode : {pfmShowAll, pfmHideMatching, pfmOnlyMatching}) {
        OneWayPackRec way("w");
        way.SetEnabled(true);
        way.AddWatch("0A 0B");
        way.SetMode(mode);
        int hooked = 0;
        // The hook must fire once for each record the filter lets through: 6 times for show-all, 4
        // for hide-matching and 2 for only-matching.
        way.SetChangeHook([&hooked] { ++hooked; });
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < packets.size(); ++i) {
            Feed(way, packets[i].bytes);
            // In the only-matching mode the comparison reads true == matches, in the hide mode
            // false == matches. Packets 1 and 2 match, so the first lists 1 and 2 and the second
            // lists 3 to 6.
            const bool shown = mode == pfmShowAll || (mode == pfmOnlyMatching) == packets[i].matches;
            if (shown) expected.push_back(static_cast<uint32_t>(i + 1));
        }
        ASSERT_EQ(way.RebuildView(), static_cast<int>(expected.size())) << "mode " << mode;
        std::vector<uint32_t> shown;
        for (const tagOnePackData& d : way.Rows(0, 100)) shown.push_back(d.Index);
        EXPECT_EQ(shown, expected) << "mode " << mode;
        EXPECT_EQ(hooked, static_cast<int>(expected.size())) << "mode " << mode;
    }
}

TEST(PackRecorderTest, ClearEmptiesTheListsAndResetsTheCountOnlyWhenAsked) {
    OneWayPackRec way("w");
    way.SetEnabled(true);
    Feed(way, {1});
    Feed(way, {2});
    // With false the numbering survives, so the next packet becomes number 3 although no record is
    // left.
    way.Clear(false);
    EXPECT_EQ(way.GetRecordCount(), 0);
    EXPECT_EQ(way.RebuildView(), 0);
    EXPECT_EQ(way.GetPackCount(), 2u);
    Feed(way, {3});
    // No RebuildView comes between the feed and this read: with no filter mode set, a new record
    // joins the view as it is recorded.
    EXPECT_EQ(way.Rows(0, 1).at(0).Index, 3u);
    way.Clear(true);
    EXPECT_EQ(way.GetPackCount(), 0u);
}

TEST(PackRecorderTest, DeletingAPatternOutOfRangeChangesNothing) {
    OneWayPackRec way("w");
    way.AddWatch("01");
    way.AddWatch("02");
    way.AddWatch("03");
    way.DeleteWatch(-1);
    // Three patterns have the indexes 0 to 2, so 3 is the first one past the end.
    way.DeleteWatch(3);
    EXPECT_EQ(way.Watches(), (std::vector<std::string>{"01", "02", "03"}));
    way.DeleteWatch(1);
    EXPECT_EQ(way.Watches(), (std::vector<std::string>{"01", "03"}));
    way.ClearWatch();
    EXPECT_TRUE(way.Watches().empty());
}

TEST(PackRecorderTest, SeveralFeedersOnOneWayWhileTheConsoleReadsLoseNothing) {
    OneWayPackRec way("w");
    // The way is set up before a feeder starts, so each packet meets the same mode and pattern.
    way.SetEnabled(true);
    way.AddWatch("01");
    way.SetMode(pfmOnlyMatching);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> feeders;
    for (int t = 0; t < kThreads; ++t)
        feeders.emplace_back([&way, t] {
            // The second byte repeats every 256 packets. Within 2000 it is 0x01 for i = 1, 257,
            // 513 and so on up to 1793, which makes 8 times per feeder.
            for (int i = 0; i < kEach; ++i) Feed(way, {static_cast<uint8_t>(t), static_cast<uint8_t>(i)});
        });
    std::thread reader([&way] {
        for (int i = 0; i < 200; ++i) {
            const int shown = way.RebuildView();
            // Feeders may add records between the two calls, so the number of rows is not checked
            // here, just that each one matches. A failed ASSERT returns from this lambda alone,
            // not from the test.
            for (const tagOnePackData& d : way.Rows(0, shown)) ASSERT_NE(d.HexText.find("01"), std::string::npos);
        }
    });
    // The totals below are exact only once the feeders have finished. All 8000 packets must also
    // fit under the record cap, or the way would have started over.
    for (std::thread& f : feeders) f.join();
    reader.join();
    EXPECT_EQ(way.GetPackCount(), static_cast<uint32_t>(kThreads * kEach));
    EXPECT_EQ(way.GetRecordCount(), kThreads * kEach);
    // Feeder 1's packets, plus the others' whose second byte is 0x01 (8 each).
    EXPECT_EQ(way.RebuildView(), kEach + (kThreads - 1) * 8);
}

TEST(PackRecorderManagerTest, TheConsoleRecordersInOrderWithTheirWays) {
    PackRecorderManager m;
    AddConsoleRecorders(m);
    ASSERT_EQ(m.Count(), 4);
    const std::pair<const char*, int32_t> expected[] = {{"CenterGateServer", 5}, {"MapServer", 6}, {"RunGate", 7}, {"UserDefine", 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.Get(i)->GetName(), expected[i].first);
        EXPECT_EQ(m.Get(i)->GetID(), expected[i].second);
        EXPECT_EQ(m.Get(i)->Recv().GetName(), std::string(expected[i].first) + " Recv");
        EXPECT_EQ(m.Get(i)->Send().GetName(), std::string(expected[i].first) + " Send");
        EXPECT_EQ(m.Find(expected[i].second), m.Get(i));
    }
    // Find looks up by id and Get by position; both answer null when there is nothing, so a caller
    // has to check.
    EXPECT_EQ(m.Find(3), nullptr);
    EXPECT_EQ(m.Get(4), nullptr);
    // The new recorder shares id 7 with RunGate but stands after it, so the look-up by id must
    // still reach RunGate.
    m.AddRecorder("Second", 7);
    EXPECT_EQ(m.Find(7), m.Get(2));  // the first with that id

    m.EnableAll(true);
    for (int i = 0; i < m.Count(); ++i) EXPECT_TRUE(m.Get(i)->Recv().IsEnabled() && m.Get(i)->Send().IsEnabled());
    int hooked = 0;
    m.Get(0)->Send().SetChangeHook([&hooked] { ++hooked; });
    // Clearing takes away the hooks but leaves the ways enabled: the packet sent next is recorded
    // without the counter moving.
    m.ClearHooks();
    const uint8_t byte = 1;
    m.Get(0)->RecordSend(&byte, 1, 9);
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(m.Get(0)->Send().Rows(0, 1).at(0).SessionID, 9u);
}

TEST(PackRecorderManagerTest, TheLinksFindTheInstalledRecordersUntilTheManagerIsGone) {
    {
        PackRecorderManager m;
        AddConsoleRecorders(m);
        // From here on the free function FindPackRecorder answers from this manager, until the end
        // of the block destroys it.
        m.InstallAsFinder();
        EXPECT_EQ(FindPackRecorder(7), m.Find(7));
        EXPECT_EQ(FindPackRecorder(0), m.Find(0));
        EXPECT_EQ(FindPackRecorder(4), nullptr);
        const uint8_t bytes[] = {0xFF, 0xCC};
        m.Get(2)->Recv().SetEnabled(true);
        // RunGate has id 7 and position 2, so what is recorded through the look-up must appear in
        // the manager's own recorder.
        FindPackRecorder(7)->RecordRecv(bytes, 2);
        EXPECT_EQ(m.Get(2)->Recv().Rows(0, 1).at(0).HexText, "FF CC ");
    }
    // The manager was destroyed at the end of the block, so the look-up must give null and not a
    // pointer to a recorder that no longer exists.
    EXPECT_EQ(FindPackRecorder(7), nullptr);
}

}  // namespace
}  // namespace MMORPG
