/*
 * Checks how errors in a log become lines in a report file. The notice watches a log, counts its
 * script errors, errors and fatals, and hands a text with the three counts to the collector, which
 * appends one line for each event. The first error is reported at once; later ones wait until the
 * interval has passed and Tick is called. Time comes from a manual clock, so a test has to move it
 * and then call Tick. The ini file is written before the notice is built and initialised.
 */
#include "runtime/CErrorLogEventNotice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/TempFolder.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// A line break at the very end gives no extra empty entry, so the size of the result equals the
// number of reports in the file.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class ErrorLogEventNoticeTest : public ::testing::Test {
protected:
    std::string Ini() const { return m_Dir / "ErrorLogEventNotice.ini"; }
    std::string Reports() const { return TempFolder::Read(m_Dir.Path() / "logs" / EventCollector::kFileName); }

    TempFolder m_Dir;
    ScopedManualClock m_Clock{5000};
    LogObject m_Log;  // the notice's own log, so the process log keeps its hook
    // Members are built in the order they are declared, so m_Dir must stay above this line, which
    // uses its path.
    EventCollector m_Collector{m_Dir / "logs"};
};

TEST_F(ErrorLogEventNoticeTest, WithoutTheIniNothingIsReportedAndNoCollectorIsLoaded) {
    LogCapture view(m_Log);  // stands for the console's hook, which must stay in place
    CErrorLogEventNotice notice(m_Log, m_Collector, Ini());
    notice.Init("RazozIdaziz");
    m_Log.Error("broken");
    m_Log.Fatal("worse");
    // This is far beyond any interval used here, so a timer that ran without the ini would show
    // up. The explicit Report below must stay silent too.
    m_Clock->Advance(10'000'000);
    notice.Tick();
    notice.Report();

    EXPECT_FALSE(notice.IsInitialised());
    EXPECT_FALSE(m_Collector.IsLoaded());
    EXPECT_EQ(view.Count(ELogLevel::Error), 1);
    // Even the folder is absent: the collector creates nothing on disk until it is really needed.
    EXPECT_FALSE(std::filesystem::exists(m_Dir.Path() / "logs"));
}

TEST_F(ErrorLogEventNoticeTest, ClosedReportingSendsNothing) {
    TempFolder::Write(Ini(), "[ErrorLogEventNotice]\nIsOpen=0\nAppId=a\n");
    CErrorLogEventNotice notice(m_Log, m_Collector, Ini());
    notice.Init("RazozIdaziz");
    m_Log.Error("broken");
    // Two default intervals of 60000 ms pass, so the silence comes from IsOpen=0 and not from
    // waiting too briefly.
    m_Clock->Advance(120000);
    notice.Tick();
    EXPECT_FALSE(notice.IsInitialised());
    EXPECT_FALSE(m_Collector.IsLoaded());
}

TEST_F(ErrorLogEventNoticeTest, TheFirstErrorReportsAtOnceAndLaterOnesWaitForTheIntervalTick) {
    TempFolder::Write(Ini(),
                      "[ErrorLogEventNotice]\nIsOpen=1\nAppId=app7\nSecret=s3cr3t\nSessionID=sess\n"
                      "ProductID=prod\nZoneName=zone 1\nOperatorID=op\nEventID=777\nInterval=30000\n");
    LogCapture cap;  // the collector's lines go to the process log
    CErrorLogEventNotice notice(m_Log, m_Collector, Ini());
    notice.Init("RazozIdaziz");
    ASSERT_TRUE(notice.IsInitialised());
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "LoadCollecterDll Ok!  path: "));

    m_Log.Warn("not an error");
    m_Log.Design("not an error either");
    EXPECT_TRUE(Reports().empty());

    m_Log.PyErr("script failed");  // level 6 is the first that counts
    m_Log.Error("more");
    m_Log.Fatal("and more");
    auto lines = Lines(Reports());
    ASSERT_EQ(lines.size(), 1u);
    // Three errors have been logged, yet the file has one line, and its counts are those at the
    // moment of the first: one script error, no error, no fatal. The other two wait for the
    // interval.
    EXPECT_NE(lines[0].find("\tAppId=app7\tSessionID=sess\tProductID=prod\tZoneName=zone 1\tOperatorID=op\t"
                            "EventID=777\tText=RazozIdaziz,1,0,0"),
              std::string::npos)
        << lines[0];
    // The secret is read from the same ini but must not reach the report file.
    EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);

    // 29999 ms is one short of the interval and sends nothing. The next millisecond makes exactly
    // 30000, so the bound itself already counts as elapsed.
    m_Clock->Advance(29999);
    notice.Tick();
    EXPECT_EQ(Lines(Reports()).size(), 1u);
    m_Clock->Advance(1);
    notice.Tick();
    lines = Lines(Reports());
    ASSERT_EQ(lines.size(), 2u);
    // The counts run on from the start and are not reset by a report, so the script error already
    // sent appears again.
    EXPECT_NE(lines[1].find("Text=RazozIdaziz,1,1,1"), std::string::npos) << lines[1];
}

TEST_F(ErrorLogEventNoticeTest, MissingKeysTakeTheirDefaultsAndTheTextCountsLevelsSixToEight) {
    TempFolder::Write(Ini(), "[ErrorLogEventNotice]\nIsOpen=1\n");
    CErrorLogEventNotice notice(m_Log, m_Collector, Ini());
    notice.Init("RazozIdaziz");
    ASSERT_TRUE(notice.IsInitialised());
    m_Log.Error("e1");  // reports at once and starts the interval
    m_Log.Error("e2");
    m_Log.Fatal("f");
    // The text shows the counts as they are now, while the line already sent still says 0,1,0.
    EXPECT_EQ(notice.ReportText(), "RazozIdaziz,0,2,1");

    m_Clock->Advance(59999);
    notice.Tick();
    m_Clock->Advance(1);
    notice.Tick();
    const auto lines = Lines(Reports());
    ASSERT_EQ(lines.size(), 2u);
    // Without keys in the ini the event number is 22222 and the interval 60000 ms, which the two
    // steps of 59999 and 1 hit exactly.
    EXPECT_NE(lines[0].find("\tEventID=22222\tText=RazozIdaziz,0,1,0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\tText=RazozIdaziz,0,2,1"), std::string::npos) << lines[1];
}

TEST(EventCollectorTest, ACollectorThatCannotOpenItsFileIsGivenUpForGood) {
    TempFolder dir;
    // A regular file in the place of a parent folder means the collector's folder can never be
    // created.
    TempFolder::Write(dir.Path() / "file", "x");
    LogCapture cap;
    EventCollector collector(dir / "file/sub");
    EXPECT_FALSE(collector.EnsureCollector());
    EXPECT_FALSE(collector.ReportEvent("s", "p", "z", "o", 1, "t"));
    // Two calls needed the collector but only one failure is logged: after the first failure it
    // does not try again.
    EXPECT_EQ(cap.Count(ELogLevel::Info, "LoadCollecterDll Fail"), 1);
    EXPECT_FALSE(collector.IsLoaded());
}

TEST(EventCollectorTest, AFieldCannotBreakTheReportLine) {
    TempFolder dir;
    EventCollector collector(dir.Path().string());
    // Tabs separate the fields and a line break ends the record, so each such character turns into
    // one blank. "\r\n" therefore becomes two.
    ASSERT_TRUE(collector.ReportEvent("a\nb", "p\tq", "z", "o", 5, "x\r\ny"));
    const auto lines = Lines(TempFolder::Read(collector.GetReportFile()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\tSessionID=a b\tProductID=p q\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\tText=x  y"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace MMORPG
