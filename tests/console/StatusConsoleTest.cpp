// The console's side of the status link and the state timer: the setting that
// switches the link on, the connect steps of Start, the full report and the
// server state record.
#include <gtest/gtest.h>

#include <cstring>

#include "console/ConsoleFixture.h"
#include "console/ServerState.h"
#include "console/StatusRequestHandler.h"
#include "net/FakeCenterGate.h"
#include "packet/PacketTypes.h"
#include "runtime/Clock.h"
#include "runtime/DateTimeValue.h"
#include "runtime/LocalAddress.h"
#include "status/FakeStatusLink.h"
#include "status/StatusTestFrames.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using Strings = std::vector<std::string>;

class StatusConsoleTest : public ConsoleFixture {
protected:
    // Has to be called before Create, which reads the settings and decides whether there is a
    // status link at all.
    void EnableStatusLink(uint16_t port) {
        TempFolder::Write(Dir() + "Config/Config.ini",
                          "[VornServer]\nedtSSEnable = 1\nedtSSPort = " + std::to_string(port) + "\nedtServerNO = 3\n");
    }
};

TEST_F(StatusConsoleTest, WithoutTheSettingTheServerRunsWithoutALink) {
    // The capture starts before Create because the message about the link is logged while the
    // console is being created.
    LogCapture log;
    TBalanceServerMainFrm& f = Create();
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Load  StatusNetCore fail!"));
    EXPECT_EQ(f.StatusLink(), nullptr);
    // A console without the link must still start, and none of its status texts may mention the
    // status server.
    ASSERT_TRUE(f.btn_StartClick());
    for (const std::string& text : statuses) EXPECT_EQ(text.find("StatusServer"), std::string::npos) << text;
    // The key is written back with its default like every other.
    EXPECT_NE(TempFolder::Read(Dir() + "Config/Config.ini").find("edtSSEnable = 0"), std::string::npos);
}

TEST_F(StatusConsoleTest, StartEndsWhenTheStatusServerIsAway) {
    uint16_t port = 0;
    {
        // A listener that lives only for this block supplies a port number that was free a moment
        // ago and refuses connections once it is gone.
        FakeCenterGate gone;
        port = gone.Port();
    }  // nobody listens there now
    EnableStatusLink(port);
    LogCapture log;
    TBalanceServerMainFrm& f = Create();
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Load  StatusNetCore successfully!"));
    ASSERT_NE(f.StatusLink(), nullptr);
    // Creating the console may have reported texts of its own; they are dropped so that the
    // comparison covers Start alone.
    statuses.clear();
    EXPECT_FALSE(f.btn_StartClick());
    EXPECT_EQ(statuses, (Strings{"Connecting to StatusServer...", "Connect to StatusServer failed"}));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "SSLogicProcess connect failed！"));
    // The status server is tried first, so its failure must end Start before the service is
    // touched. The Start button is enabled again for another try.
    EXPECT_TRUE(service.starts.empty());
    EXPECT_TRUE(f.View().startEnabled);
    EXPECT_FALSE(f.IsStartInProgress());
}

TEST_F(StatusConsoleTest, StartConnectsAnnouncesAndRunsTheLinkThenStopEndsIt) {
    FakeCenterGate statusServer;
    EnableStatusLink(statusServer.Port());
    LogCapture log;
    TBalanceServerMainFrm& f = Create();
    statuses.clear();
    ASSERT_TRUE(f.btn_StartClick());
    // The status link comes before the CenterGate connection, and "Running..." appears only after
    // both have succeeded.
    EXPECT_EQ(statuses, (Strings{"Connecting to StatusServer...", "Connect to StatusServer OK",
                                 "Connecting to CenterGateServer...", "Connect to CenterGateServer OK", "Running..."}));
    ASSERT_TRUE(statusServer.Accept());
    const auto& payloads = statusServer.ReadPayloads(1);
    ASSERT_EQ(payloads.size(), 1u);
    // The length 7 is given because the bytes contain zeros, at which a plain literal would end.
    // The last of them, 0x0B, equals the 11 characters of the text after it.
    EXPECT_EQ(SplitStatusPayload(payloads[0]).body, std::string("\x01\x01\x26\x4C\x00\x00\x0B", 7) + "RazozIdaziz");
    EXPECT_EQ(f.StatusLink()->GetServerNumber(), 3);
    EXPECT_TRUE(f.StatusLink()->IsRunning());

    // The console's handler answers with the full report.
    const std::string request = PacketFrame(StatusHead(), std::string("\x06\x01", 2));
    ASSERT_TRUE(statusServer.Write(request.data(), request.size()));
    // ReadPayloads gives the payloads from the start, so asking for two returns the announcement
    // again and the reply stands at index 1.
    const auto& replies = statusServer.ReadPayloads(2);
    ASSERT_EQ(replies.size(), 2u);
    bool whole = false;
    const auto report = ParseWhole<tagSVCBaseInfoReply>(SplitStatusPayload(replies[1]).body, whole);
    ASSERT_TRUE(whole);
    // A rough check is enough here, since StatusReportTest compares the list figure by figure. The
    // last key carries server number 3 from the settings.
    EXPECT_GT(report.Dw.size(), 80u);
    EXPECT_EQ(report.Dw.back().Key, StatusInfoKey(64, 0, 3, 5));

    f.Btn_StopClick();
    EXPECT_FALSE(f.StatusLink()->IsRunning());
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "ThreadProcessSSRequest exit"));
}

TEST_F(StatusConsoleTest, TheStateRecordGoesToTheDataServerAtStartAndEveryThreeMinutes) {
    // The manual clock is in place before the console is created, so its timers count from 1000
    // and move only when the test advances it.
    ScopedManualClock clock(1000);
    TBalanceServerMainFrm& f = Create();
    ASSERT_TRUE(f.btn_StartClick());
    ASSERT_EQ(service.dataServerSends.size(), 1u);
    // The state is the byte at offset 8 of the record: ssStarting while Start runs, ssRunning once
    // the timer sends it.
    EXPECT_EQ(static_cast<uint8_t>(service.dataServerSends[0].bytes[8]), ssStarting);

    // One millisecond before the interval nothing may be sent; the next millisecond makes the
    // timer due.
    clock->Advance(TBalanceServerMainFrm::kStateTimerMs - 1);
    f.ProcessTimers();
    EXPECT_EQ(service.dataServerSends.size(), 1u);
    clock->Advance(1);
    f.ProcessTimers();
    ASSERT_EQ(service.dataServerSends.size(), 2u);
    const auto& sent = service.dataServerSends[1];
    EXPECT_EQ(sent.packType, atInner);
    ASSERT_EQ(sent.bytes.size(), 56u);
    EXPECT_EQ(static_cast<uint8_t>(sent.bytes[8]), ssRunning);
    double dateTime = 0;
    // The double lies inside a buffer of plain bytes, so it is copied out and not read through a
    // cast pointer, which could break alignment rules.
    std::memcpy(&dateTime, sent.bytes.data() + 16, sizeof dateTime);
    // The value counts days, so 1.0 / 24 is one hour.
    EXPECT_NEAR(dateTime, LocalDateTimeNow(), 1.0 / 24);  // within the hour
}

TEST(ServerStateRecord, HasItsFieldsAtTheirOffsetsAndZeroElsewhere) {
    const auto record = MakeServerStateRecord(ssRunning, 46000.5, "192.168.10.20");
    // The array starts as all zeros and the whole record is compared with it, so a stray value in
    // the gaps, such as bytes 9 to 15 or byte 24, fails the test too.
    std::array<uint8_t, 56> expected{};
    expected[0] = 40;
    const uint32_t fixed = 200000;
    std::memcpy(&expected[4], &fixed, 4);
    expected[8] = 3;
    const double day = 46000.5;
    std::memcpy(&expected[16], &day, 8);
    std::memcpy(&expected[25], "192.168.10.20", 13);
    EXPECT_EQ(record, expected);
    // An address longer than its 30 bytes is cut, never written past them.
    const auto longIP = MakeServerStateRecord(ssRunning, 0, std::string(40, '9'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&longIP[25]), 30), std::string(30, '9'));
    EXPECT_EQ(longIP[55], 0);
}

// ---- the full report, against a recording link ------------------------------------

class StatusReportTest : public ::testing::Test {
protected:
    // The settings must be open before a request is handled, so a failure here is reported at
    // once.
    StatusReportTest() { EXPECT_TRUE(settings.Open()); }

    // The packets the handler sent for one request, and whether it answered.
    bool Ask(const std::string& body) {
        const PacketPtr request = RequestPacket(StatusHead(), body);
        // The handler is called directly, without a socket, and its answers collect in
        // link.packets.
        return handler.Handle(*request);
    }

    // The order of these members matters: each one is built from those above it, with the handler
    // last, and they are destroyed the other way round.
    TempFolder folder{"rs_report"};
    ConsoleSettings settings{folder.Path().string() + "/"};
    FakeService service;
    FakeStatusLink link;
    CProcessStatusRequest requests{link};
    SSProcessDLLLoad library;
    StatusRequestHandler handler{service, settings, requests, library};
};

TEST_F(StatusReportTest, TheReportListsEveryFigureInItsOrder) {
    GetLog()->Error("an error so that the report names the last one");
    service.players = 17;
    link.serverNumber = 2;
    // The request packet is itself in use while the handler counts, hence the 1 added to the
    // number taken before it is made.
    const int32_t inUseWithRequest = MMORPGPacket::GetInUseCount() + 1;
    ASSERT_TRUE(Ask(std::string("\x06\x01", 2)));
    ASSERT_EQ(link.packets.size(), 1u);
    bool whole = false;
    const auto report = ParseWhole<tagSVCBaseInfoReply>(link.packets[0].body, whole);
    ASSERT_TRUE(whole);

    struct Figure {
        uint32_t id, sub;
        // The fixed values are compared as they stand.
        int64_t value;  // -1: not checked (process figures)
    };
    std::vector<Figure> numbers = {{56, 0, -1}, {57, 0, -1}, {58, 0, -1}, {62, 0, -1}, {63, 0, -1}, {97, 2, 1}};
    // The two blocks start from different bases, 2000 and 1000, so a mix-up of sub 6 and sub 7
    // shows in the values as well as in the keys.
    for (uint32_t i = 0; i < 38; ++i) numbers.push_back({i, 6, 2000 + i});
    for (uint32_t i = 0; i < 38; ++i) numbers.push_back({i, 7, 1000 + i});
    // Here sub 7 comes before sub 6, the reverse of the two blocks above, and the report has to
    // keep that order.
    for (uint32_t sub : {7u, 6u})
        for (uint32_t id = 46; id <= 49; ++id) numbers.push_back({id, sub, kNoEngineLimit});
    numbers.push_back({64, 0, 17});
    // 6 + 38 + 38 + 8 + 1 = 91 figures. The sizes must agree before the loop uses one index for
    // both lists.
    ASSERT_EQ(report.Dw.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(report.Dw[i].Key, StatusInfoKey(numbers[i].id, numbers[i].sub, 2, 5)) << "figure " << i;
        if (numbers[i].value >= 0) {
            EXPECT_EQ(report.Dw[i].Value, numbers[i].value) << "figure " << i;
        }
    }
    // Index 4 is the figure with id 63, the number of packets in use, which the table leaves
    // unchecked.
    EXPECT_EQ(report.Dw[4].Value, inUseWithRequest);

    ASSERT_GE(report.Str.size(), 2u);
    EXPECT_EQ(report.Str.front().Key, StatusInfoKey(60, 0, 2, 5));
    EXPECT_EQ(report.Str.front().Text.rfind("C++ Error;LastErrorTime:", 0), 0u);
    // A fatal error logged earlier adds one more text. Checking the front and the back of the list
    // keeps the test valid with or without it.
    const bool fatal = GetLog()->GetFatalCount() > 0;
    EXPECT_EQ(report.Str.size(), fatal ? 3u : 2u);
    EXPECT_EQ(report.Str.back().Key, StatusInfoKey(94, 2, 2, 5));
    EXPECT_EQ(report.Str.back().Text, "FakeCenterGate");
}

TEST_F(StatusReportTest, OnlyGetErrorLogIsAnsweredAmongCommandsAndBadCommandsAreLogged) {
    LogCapture log;
    EXPECT_TRUE(Ask(CommandBody("GetErrorLog", "none.log")));  // answered, with no data
    EXPECT_EQ(link.packets.size(), 1u);
    // This request and those after it must give false and send nothing, so the number of packets
    // stays at 1 to the end.
    EXPECT_FALSE(Ask(CommandBody("Restart", "")));
    // The third argument states a length of 200, far more than the few characters that follow.
    EXPECT_FALSE(Ask(CommandBody("GetErrorLog", "x.log", 200)));  // the stated length runs past the body
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagCSVCommonCmd : "));
    EXPECT_FALSE(Ask(std::string("\x03\x04", 2)));
    EXPECT_FALSE(Ask(std::string("\x06\x02", 2)));
    EXPECT_FALSE(Ask(std::string("\x09\x09\x09", 3)));
    EXPECT_EQ(link.packets.size(), 1u);
}

}  // namespace
}  // namespace MMORPG
