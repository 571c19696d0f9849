// The packet views without HTTP: the recorder page's logic, the pie charts'
// slices and colours, and the packet statistics table.
#include <gtest/gtest.h>

#include "console/PackGradeView.h"
#include "console/PackRecorderView.h"
#include "packet/PackDir.h"
#include "console/PieChart.h"

namespace MMORPG {
namespace {

TEST(PackRecorderViewTest, PatternsMustBeHexPairsSeparatedByBlanks) {
    struct Case {
        const char* text;
        // The normalised pattern that is expected.
        const char* pattern;  // null: refused
    };
    // Exactly one blank may stand between pairs and none at either end, so even hex text copied
    // from a row is refused while its trailing blank is there. Lower case is accepted and turned
    // into upper case.
    for (const Case& c : {Case{"0A", "0A"}, Case{"0a 0b", "0A 0B"}, Case{"FF CC 00", "FF CC 00"},
                          Case{"", nullptr}, Case{"0A0B", nullptr}, Case{"0A  0B", nullptr}, Case{"0G", nullptr},
                          Case{"0A ", nullptr}, Case{" 0A", nullptr}, Case{"ABC", nullptr}, Case{"0A-0B", nullptr}}) {
        std::string error;
        const std::optional<std::string> p = ParseWatchPattern(c.text, error);
        ASSERT_EQ(p.has_value(), c.pattern != nullptr) << c.text;
        if (p) EXPECT_EQ(*p, c.pattern) << c.text;
        else EXPECT_NE(error.find("hex"), std::string::npos) << c.text;
    }
}

TEST(PackRecorderViewTest, FilterBoxesGiveTheMode) {
    EXPECT_EQ(FilterModeOf(false, false), pfmShowAll);
    // The second box only turns the filter round, so without the first one it has no effect.
    EXPECT_EQ(FilterModeOf(false, true), pfmShowAll);
    EXPECT_EQ(FilterModeOf(true, false), pfmHideMatching);
    EXPECT_EQ(FilterModeOf(true, true), pfmOnlyMatching);
}

TEST(PackRecorderViewTest, ExportLineFormat) {
    // The values are, in order, the hex text, the bytes, the time, the number, the session and the
    // pack order. The line shows the session in lower-case hex, the order as a signed decimal and
    // the number of bytes in round brackets.
    tagOnePackData d{"0A 0B ", {0x0A, 0x0B}, "12:34:56", 17, 0xBEEF, -3};
    EXPECT_EQ(PackExportLine(d), "17 [12:34:56] [0xbeef:-3](2) 0A 0B ");
}

class PackRecorderViewFixture : public ::testing::Test {
protected:
    PackRecorderViewFixture() { AddConsoleRecorders(m_Manager); }
    // Records straight into a way, past the view, as packets from a link would arrive. The session
    // is fixed at 0x10, which the row and export checks expect.
    void Feed(int recorder, bool send, std::vector<uint8_t> bytes) {
        OneWayPackRec& way = m_Manager.Get(recorder)->Way(send);
        way.Record(bytes.data(), bytes.size(), 0x10, 0);
    }
    std::vector<std::string> Hex(PackRecorderView& view) {
        std::vector<std::string> hex = view.Rows(0, 100).hex;
        return hex;
    }
    PackRecorderManager m_Manager;
};

TEST_F(PackRecorderViewFixture, StartsWithRecordingOffAndTheFirstRecvWaySelected) {
    // Everything is enabled beforehand, so the checks hold only if building the view itself
    // switches recording off.
    m_Manager.EnableAll(true);
    PackRecorderView view(m_Manager);
    const PackRecorderState s = view.State();
    ASSERT_EQ(s.recorders.size(), 4u);
    EXPECT_EQ(s.recorders[2].recv.name, "RunGate Recv");
    EXPECT_EQ(s.selected, 0);
    EXPECT_FALSE(s.send);
    for (const RecorderState& r : s.recorders) EXPECT_FALSE(r.recv.enabled || r.send.enabled);
}

TEST_F(PackRecorderViewFixture, TheSelectedWayShowsWhatItsFilterLetsThroughAndExportsIt) {
    PackRecorderView view(m_Manager);
    ASSERT_TRUE(view.Select(2, true));
    // There are four recorders, so position 4 is refused, and the refusal must leave the earlier
    // selection in place.
    EXPECT_FALSE(view.Select(4, false));
    EXPECT_EQ(view.State().selected, 2);
    view.EnableWatch(true);
    EXPECT_TRUE(m_Manager.Get(2)->Send().IsEnabled());
    EXPECT_FALSE(m_Manager.Get(2)->Recv().IsEnabled());
    view.AddFilter("0A 0B");
    Feed(2, true, {0x0A, 0x0B});
    Feed(2, true, {0x01});
    Feed(2, true, {0x00, 0x0A, 0x0B});
    // A pattern alone hides nothing; until SetFilter turns the filter on, all three records are
    // shown.
    EXPECT_EQ(view.Rows(0, 100).total, 3);

    // A new filter also applies to records already kept: hiding matches leaves just packet 2, and
    // turning the filter round brings back packets 1 and 3.
    view.SetFilter(true, false);
    EXPECT_EQ(Hex(view), (std::vector<std::string>{"01 "}));
    view.SetFilter(true, true);
    EXPECT_EQ(Hex(view), (std::vector<std::string>{"0A 0B ", "00 0A 0B "}));
    PackRecorderState s = view.State();
    EXPECT_TRUE(s.enableFilter && s.converseFilter);

    // A record the filter shows comes in: the next read rebuilds the list.
    Feed(2, true, {0x0A, 0x0B, 0x0C});
    // The view now holds packets 1, 3 and 4. Offset 1 skips the first, so the page has two rows,
    // while total still counts all three.
    const PackRowsPage page = view.Rows(1, 10);
    EXPECT_EQ(page.total, 3);
    ASSERT_EQ(page.rows.size(), 2u);
    // The time cell is compared with itself, because its value depends on when the test runs.
    EXPECT_EQ(page.rows[1], (std::vector<std::string>{"4", "0x10", "0", page.rows[1][3], "3", "0A 0B 0C "}));

    const std::string text = view.ExportText();
    // The export writes the whole filtered view, so it has three lines although the page read
    // before it had two rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("] [0x10:0](3) 0A 0B 0C \n"), std::string::npos);
    EXPECT_EQ(text.substr(0, 3), "1 [");

    view.DeleteFilter(-1);  // no focused pattern
    EXPECT_EQ(view.State().patterns, (std::vector<std::string>{"0A 0B"}));
    EXPECT_EQ(view.Rows(0, 100).total, 3);
    view.DeleteFilter(0);
    EXPECT_TRUE(view.State().patterns.empty());
    EXPECT_EQ(view.Rows(0, 100).total, 0);  // mode 2 with no pattern shows nothing

    view.ClearWay();
    EXPECT_EQ(m_Manager.Get(2)->Send().GetRecordCount(), 0);
    // All four packets stay counted, including the one the filter hid, so numbering goes on after
    // the clear.
    EXPECT_EQ(m_Manager.Get(2)->Send().GetPackCount(), 4u);
}

TEST_F(PackRecorderViewFixture, OnlyTheSelectedWayRaisesTheChangedFlag) {
    PackRecorderView view(m_Manager);
    view.EnableAllRec(true);
    // The view follows the way selected here, so the later packet for recorder 0 must not count as
    // a change.
    ASSERT_TRUE(view.Select(1, false));
    view.SetFilter(true, false);  // mode 1 without patterns: shows every record, once rebuilt
    EXPECT_EQ(view.Rows(0, 10).total, 0);
    Feed(0, false, {1});  // not the selected way: no rebuild
    m_Manager.Get(1)->Recv().SetMode(pfmHideMatching);
    EXPECT_EQ(view.Rows(0, 10).total, 0);
    // This packet arrives on the selected way, so the next read of the rows rebuilds the list and
    // finds it.
    Feed(1, false, {2});
    EXPECT_EQ(view.Rows(0, 10).total, 1);
    // The packet for the other way was recorded all the same; it just did not touch the selected
    // list.
    EXPECT_EQ(m_Manager.Get(0)->Recv().GetRecordCount(), 1);
}

TEST(PieChartTest, TwentyFiveMapsGiveTwentyNamedSlicesAndOther) {
    std::vector<tagMapPlayerInfo> maps;
    // Each map holds as many players as its id and they go in smallest first, so the slices have
    // to be sorted. Maps 25 down to 6 are named and 1 + 2 + 3 + 4 + 5 = 15 players are left for
    // Other.
    for (uint32_t id = 1; id <= 25; ++id) maps.push_back({id, static_cast<int32_t>(id)});  // map 25 holds most
    const std::vector<PieSlice> slices = MakeMapPlayerSlices(maps);
    ASSERT_EQ(slices.size(), 21u);
    EXPECT_EQ(slices[0].label, "25 : 25");
    EXPECT_EQ(slices[19].label, "6 : 6");
    EXPECT_EQ(slices[20].label, "Other : 15");  // maps 1 to 5
    EXPECT_EQ(slices[20].value, 15);
    for (size_t i = 0; i < slices.size(); ++i) EXPECT_EQ(slices[i].colour, static_cast<int>(i));
}

TEST(PieChartTest, EmptyMapsAreNoSliceAndNoOtherWithoutPlayers) {
    // Map 7 has no players and gets no slice, so the two others take the first places by player
    // count.
    const std::vector<PieSlice> slices = MakeMapPlayerSlices({{7, 0}, {3, 2}, {9, 5}});
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].label, "9 : 5");
    EXPECT_EQ(slices[1].label, "3 : 2");
    std::vector<tagMapPlayerInfo> many;
    // Maps 0 to 19 have one player each and the other ten have none. That fills the twenty named
    // slices exactly, and no Other slice may appear with a value of 0.
    for (uint32_t id = 0; id < 30; ++id) many.push_back({id, id < 20 ? 1 : 0});
    EXPECT_EQ(MakeMapPlayerSlices(many).size(), 20u);
}

TEST(PieChartTest, ThePaletteStartsAgainAfterItsTwentyFirstColour) {
    std::vector<PieSlice> slices;
    // The palette has 21 colours, so slice 21 wraps to colour 0 and slice 22 to colour 1.
    for (int i = 0; i < 23; ++i) AddPieSlice(slices, "s", 1);
    EXPECT_EQ(slices[20].colour, 20);
    EXPECT_EQ(slices[21].colour, 0);
    EXPECT_EQ(slices[22].colour, 1);
}

TEST(PackGradeViewTest, RowsSlicesAndTotalOfOneDirectionAndType) {
    PackGrade grade;
    // Three packets with the same pair of commands must add up to a single row with the count 3
    // and 3 * 1024 bytes, or 3.00 kb.
    for (int i = 0; i < 3; ++i) grade.Record(RUNGATE_TO_BALANCESERVER, atNormal, 0x10, 0x02, 1024);
    grade.Record(RUNGATE_TO_BALANCESERVER, atNormal, 0x01, 0xFF, 512);
    // This packet has another type and the next one the opposite direction. Neither may show up in
    // the first table.
    grade.Record(RUNGATE_TO_BALANCESERVER, atHeart, 0x05, 0x09, 100);
    grade.Record(BALANCESERVER_TO_RUNGATE, atNormal, 0x10, 0x02, 1024);

    const PackGradeTable t = MakePackGradeTable(grade, 0, 0);
    EXPECT_EQ(t.title, "RUNGATE_TO_BALANCESERVER");
    ASSERT_EQ(t.rows.size(), 2u);
    // Command 0x01 was recorded after 0x10 but its row comes first. Commands are shown in decimal
    // with the hex value in brackets.
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"RUNGATE_TO_BALANCESERVER", "atNormal", "1(0x1)", "255(0xff)", "1",
                                                   "512", "0.50 kb"}));
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"RUNGATE_TO_BALANCESERVER", "atNormal", "16(0x10)", "2(0x2)", "3",
                                                   "1024", "3.00 kb"}));
    // 3 * 1024 + 512 = 3584 bytes, which divided by 1024 is 3.50.
    EXPECT_EQ(t.totalCaption, "Total3.50 kb");
    ASSERT_EQ(t.slices.size(), 2u);
    EXPECT_EQ(t.slices[0].label, "0x1 0xff");
    EXPECT_EQ(t.slices[1].label, "0x10 0x2");
    EXPECT_DOUBLE_EQ(t.slices[1].value, 3.0);
    EXPECT_EQ(t.slices[1].colour, 1);

    // The last tab is atHeart, which carries no sub-command.
    const PackGradeTable heart = MakePackGradeTable(grade, 0, 6);
    ASSERT_EQ(heart.rows.size(), 1u);
    EXPECT_EQ(heart.rows[0][1], "atHeart");
    // The packet was recorded with sub-command 0x09, yet the row must show 0. Its 100 bytes are
    // 0.098 kb, rounded to 0.10.
    EXPECT_EQ(heart.rows[0][3], "0(0x0)");
    EXPECT_EQ(heart.totalCaption, "Total0.10 kb");

    // Nothing was recorded for direction 3, so there are no rows or slices, but the title and a
    // total of zero must still be there.
    const PackGradeTable empty = MakePackGradeTable(grade, 3, 0);
    EXPECT_TRUE(empty.rows.empty() && empty.slices.empty());
    EXPECT_EQ(empty.totalCaption, "Total0.00 kb");
    EXPECT_EQ(empty.title, "BALANCESERVER_TO_MAPSERVER");
}

}  // namespace
}  // namespace MMORPG
