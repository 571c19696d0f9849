/*
 * Turns engine statistics into caption rows and checks their text. The tests write numbers into an
 * array, which the view reads through a callback by index. Refresh makes the rows count and sets
 * the base for those that show a difference, so the order of writes and refreshes matters there.
 * The pool and commit rows follow the array at the moment Row is called, without a Refresh.
 */
#include "runtime/CIOCPParamsView.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/LogCapture.h"

namespace MMORPG {
namespace {

class CIOCPParamsViewTest : public ::testing::Test {
protected:
    // Declared before the view, whose callback reads it through this. The at() call throws on an
    // index outside the rows instead of reading past the array.
    std::array<uint64_t, CIOCPParamsView::kRowCount> m_Stats{};
    CIOCPParamsView m_View{[this](int32_t i) { return m_Stats.at(static_cast<size_t>(i)); }};
};

TEST_F(CIOCPParamsViewTest, RowsShowTheirStatisticWithTheCaptionsOfTheEngine) {
    // Each value is 100 plus its index, so a caption paired with the wrong statistic shows a wrong
    // number.
    for (size_t i = 0; i < m_Stats.size(); ++i) m_Stats[i] = 100 + i;
    EXPECT_EQ(m_View.GetRowCount(), 0);
    m_View.Refresh();
    ASSERT_EQ(m_View.GetRowCount(), 38);
    const std::pair<int, const char*> rows[] = {
        {0, "+Max Client:100"},
        {3, "+OPCOUNT:103"},
        {11, "+PUSH_SEND_MSG_TOTAL:111"},
        {16, "+NETMSG_OBJPOOL_FREE_COUNT:116"},
        {21, "+NETMSG_WSASEND_RETURN_ZERO:121"},
        {29, "+IOHANDLE_OLP_NULL_ERROR_COUNT:129"},
        {37, "+POST_ACCEPT_ERR_COUNT:137"},
    };
    for (const auto& [row, caption] : rows) EXPECT_EQ(m_View.Row(row), caption) << row;
    // One below the first row and one past the last give an empty text, not an error.
    EXPECT_EQ(m_View.Row(-1), "");
    EXPECT_EQ(m_View.Row(38), "");
}

TEST_F(CIOCPParamsViewTest, TotalsShowTheDifferenceSinceThePreviousRefresh) {
    m_Stats[1] = 10 * 1024;
    m_Stats[2] = 4096;
    m_Stats[12] = 7;
    m_Stats[13] = 0;
    m_View.Refresh();  // a first refresh takes the value itself
    EXPECT_EQ(m_View.Row(1), "+Recv Total Byte:10 KB,Last Sec Recv Byte:10 KB");
    EXPECT_EQ(m_View.Row(2), "+Send Total Byte:4 KB,LastSecSendBYTE:4 KB");
    EXPECT_EQ(m_View.Row(12), "+POP_RECV_MSG_TOTAL:7,LastPopRecvCount:7");
    EXPECT_EQ(m_View.Row(13), "+POP_SEND_MSG_TOTAL:0,LastPopSendCount:0");

    // The total is 14312 bytes, shown as 13 KB. The difference to 10240 is 4072 bytes, shown as 3
    // KB: it is taken in bytes and then cut, not rounded.
    m_Stats[1] = 13 * 1024 + 1000;
    m_Stats[12] = 12;
    m_Stats[13] = 5;
    m_View.Refresh();
    EXPECT_EQ(m_View.Row(1), "+Recv Total Byte:13 KB,Last Sec Recv Byte:3 KB");
    EXPECT_EQ(m_View.Row(2), "+Send Total Byte:4 KB,LastSecSendBYTE:0 KB");
    EXPECT_EQ(m_View.Row(12), "+POP_RECV_MSG_TOTAL:12,LastPopRecvCount:5");
    EXPECT_EQ(m_View.Row(13), "+POP_SEND_MSG_TOTAL:5,LastPopSendCount:5");

    // The engine was started again and its totals began anew.
    m_Stats[12] = 3;
    // The new total 3 is below the previous 12, so the value itself is shown; an unsigned 3 - 12
    // would wrap to a huge number.
    m_View.Refresh();
    EXPECT_EQ(m_View.Row(12), "+POP_RECV_MSG_TOTAL:3,LastPopRecvCount:3");
}

TEST_F(CIOCPParamsViewTest, PoolRowShowsMegabytesFromTheIntegerQuotient) {
    // The quotient is cut to whole megabytes before it is formatted, so the decimals read 00. The
    // number is padded to five characters, hence the blank before 1.00 and none before 99.00.
    const std::pair<uint64_t, const char*> cases[] = {
        {1000, "+NETMSG_OBJPOOL_COUNT:1000[ 1.00 MB]"},
        {503, "+NETMSG_OBJPOOL_COUNT:503[ 0.00 MB]"},
        {50400, "+NETMSG_OBJPOOL_COUNT:50400[99.00 MB]"},  // 99.99 truncated
        {50410, "+NETMSG_OBJPOOL_COUNT:50410[100.00 MB]"},
    };
    for (const auto& [v, caption] : cases) {
        m_Stats[15] = v;
        EXPECT_EQ(m_View.Row(15), caption);
    }
    // 1023 bytes above 5 KB still show as 5.
    m_Stats[14] = 5 * 1024 + 1023;
    EXPECT_EQ(m_View.Row(14), "+COMMIT_SEND_TOTALBYTE:5 KB");
}

TEST(CIOCPParamsViewNoEngineTest, ANullEngineIsFatalAndShowsNothing) {
    // Set up before the view, because the message is expected from its constructor.
    LogCapture cap;
    CIOCPParamsView view(nullptr);
    view.Refresh();
    EXPECT_TRUE(cap.Contains(ELogLevel::Fatal, "CIOCPParamsView::CIOCPParamsView  pNetService == NULL"));
    EXPECT_EQ(view.GetRowCount(), 0);
    EXPECT_EQ(view.Row(0), "");
}

}  // namespace
}  // namespace MMORPG
