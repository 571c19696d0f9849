// The status link over real loopback sockets against a fake status server:
// announcement, heartbeat, re-announcement, requests answered by the route
// server, the request library and the script, and bad frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/WaitUntil.h"
#include "net/FakeCenterGate.h"
#include "runtime/Clock.h"
#include "runtime/TempFolder.h"
#include "script/CPythonScript.h"
#include "status/CSSLogicProcess.h"
#include "status/SSProcessDLLLoad.h"
#include "status/StatusInfo.h"
#include "status/StatusTestFrames.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

const std::string kBaseInfoRequest("\x06\x01", 2);
const std::string kHeartbeat("\x01\x04\xB3", 3);

class StatusLinkTest : public ::testing::Test {
protected:
    void ConnectAndRun(bool script = false) {
        link.SetServerInfo("RazozIdaziz", 5, 1);
        ASSERT_TRUE(link.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(link.Start(script));
        ASSERT_TRUE(link.Run());
    }
    void Request(const std::string& body, const tagPackHead& head = StatusHead()) {
        const std::string frame = PacketFrame(head, body);
        ASSERT_TRUE(server.Write(frame.data(), frame.size()));
    }
    // The bodies received on the current connection, once `count` arrived.
    std::vector<std::string> Bodies(size_t count) {
        std::vector<std::string> out;
        for (const auto& payload : server.ReadPayloads(count)) out.push_back(SplitStatusPayload(payload).body);
        return out;
    }
    // True when the n-th body received is a base-information reply.
    static bool IsBaseInfo(const std::string& body) { return body.size() > 2 && body[0] == 5 && body[1] == 1; }

    ScopedManualClock clock{1000};  // before the link: it notes the heartbeat time when made
    FakeCenterGate server;
    CSSLogicProcess link;
};

TEST_F(StatusLinkTest, TheAnnouncementIsEighteenBytesAfterAStatusHeader) {
    ConnectAndRun();
    ASSERT_TRUE(link.SendLogin());
    const auto& payloads = server.ReadPayloads(1);
    ASSERT_EQ(payloads.size(), 1u);
    const StatusPayload login = SplitStatusPayload(payloads[0]);
    EXPECT_TRUE(SameHead(login.head, MakeHead(0, 13, 13)));
    EXPECT_EQ(login.body, std::string("\x01\x01\x26\x4C\x00\x00\x0B", 7) + "RazozIdaziz");
}

TEST_F(StatusLinkTest, AnIdleLinkSendsOneHeartbeatAMinute) {
    ConnectAndRun();
    // Each request's reply marks a pass of the worker: a heartbeat due at
    // that pass would have been sent before the reply.
    Request(kBaseInfoRequest);
    clock->Advance(CSSLogicProcess::kHeartbeatIntervalMs - 1);  // 59 999 ms since the link was made
    Request(kBaseInfoRequest);
    auto bodies = Bodies(2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(IsBaseInfo(bodies[0]) && IsBaseInfo(bodies[1]));

    // A minute on, the heartbeat comes, and a request then gets its reply,
    // not a second heartbeat.
    const auto expectHeartbeatThenReply = [&](size_t heartbeatAt) {
        auto received = Bodies(heartbeatAt + 1);
        ASSERT_EQ(received.size(), heartbeatAt + 1);
        EXPECT_EQ(received[heartbeatAt], kHeartbeat);
        Request(kBaseInfoRequest);
        received = Bodies(heartbeatAt + 2);
        ASSERT_EQ(received.size(), heartbeatAt + 2);
        EXPECT_TRUE(IsBaseInfo(received[heartbeatAt + 1]));
    };
    clock->Advance(1);
    expectHeartbeatThenReply(2);
    clock->Advance(CSSLogicProcess::kHeartbeatIntervalMs);
    expectHeartbeatThenReply(4);
}

TEST_F(StatusLinkTest, TheServerIsAnnouncedAgainWhenTheStatusServerComesBack) {
    ConnectAndRun();
    server.StopListening();
    server.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return !link.Net().IsConnected(); }, 5000));
    ASSERT_TRUE(server.Listen());
    clock->Advance(StatusNetCore::kReconnectIntervalMs);  // the next attempt is due
    ASSERT_TRUE(server.Accept());
    const auto bodies = Bodies(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], std::string("\x01\x01\x26\x4C\x00\x00\x0B", 7) + "RazozIdaziz");
}

TEST_F(StatusLinkTest, ARequestNobodyAnswersGoesToTheLibraryThenToTheScript) {
    TempFolder scripts("rs_status_script");
    TempFolder::Write(scripts / "ProcessServerStatus.py",
                      "import IPY_SSLogicProcess\n"
                      "def ServerStatusOnCommand(frame):\n"
                      "    head, body = frame[6:15], b'\\x09\\x09' + frame[15:]\n"
                      "    return IPY_SSLogicProcess.IPY_SSLogicProcess().SendPack(head, 9, body, len(body))\n");
    CPythonScriptEx::Instance().PrependSearchPath(scripts.Path().string());
    SSProcessDLLLoad library;
    ASSERT_TRUE(library.Load(&CSSLogicProcess::SendPackFunc, &link, STATUS_PLUGIN_DIR));
    link.SetRequestHandler([&](const MMORPGPacket& request) { return library.OnRequest(request); });
    ConnectAndRun(true);

    Request(std::string("\x06\x02", 2));  // the library answers (6, 2) ...
    Request(std::string("\x06\x03", 2));  // ... and nothing else: that one goes to the script
    const auto bodies = Bodies(2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], std::string("\x07\x02ok", 4));
    EXPECT_EQ(bodies[1], std::string("\x09\x09\x06\x03", 4));
    EXPECT_EQ(link.ScriptQueueCount(), 0);  // drained by the worker
}

TEST_F(StatusLinkTest, ErrorLogRoundTripAndATraversalGetsNoReply) {
    TempFolder logs("rs_status_logs");
    const std::string savedDir = GetLog()->GetLogDir();
    GetLog()->SetLogDir(logs.Path().string() + "/");
    TempFolder::Write(logs / "Error.log", "one error line\n");
    link.SetRequestHandler([&](const MMORPGPacket& request) {
        tagCSVCommonCmd command;
        const size_t n = static_cast<size_t>(request.GetLength());
        if (command.ReadFromBuffer(request.GetData(), n, n) != n) return false;
        return link.Requests().GetErrorLog(request, command);
    });
    ConnectAndRun();
    Request(CommandBody("GetErrorLog", "../Error.log"));
    Request(CommandBody("GetErrorLog", "Error.log"));
    const auto bodies = Bodies(1);
    GetLog()->SetLogDir(savedDir);
    ASSERT_EQ(bodies.size(), 1u);
    bool whole = false;
    const auto reply = ParseWhole<tagCSVCommonCmdReply>(bodies[0], whole);
    ASSERT_TRUE(whole);
    EXPECT_EQ(reply.Param, "Error.log");  // the first request got none
    EXPECT_GT(reply.DataLen, 0u);
}

TEST_F(StatusLinkTest, BadFramesAreLoggedAndTheLinkKeepsWorking) {
    LogCapture log;
    ConnectAndRun();
    // A frame too short for a packet header is dropped with a line; the link stays.
    const std::string empty = Frame("");
    ASSERT_TRUE(server.Write(empty.data(), empty.size()));
    Request(kBaseInfoRequest);
    auto bodies = Bodies(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(IsBaseInfo(bodies[0]));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "StatusNetCore dropped a frame of 0 bytes"));

    // A length beyond 100 MiB breaks the stream: the link drops it, comes
    // back and announces the server again.
    const std::string huge = "\xFF\xCC" + LittleEndian32(100u * 1024 * 1024);
    ASSERT_TRUE(server.Write(huge.data(), huge.size()));
    ASSERT_TRUE(server.Accept());
    bodies = Bodies(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].substr(0, 2), std::string("\x01\x01", 2));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "bad frame, StatusNetCore reconnects"));
    Request(kBaseInfoRequest);
    bodies = Bodies(2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(IsBaseInfo(bodies[1]));
}

TEST_F(StatusLinkTest, StopWithoutRunEndsTheWaitingWorker) {
    LogCapture log;
    link.SetServerInfo("RazozIdaziz", 5, 1);
    ASSERT_TRUE(link.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(link.Start(false));
    link.Stop();
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "ThreadProcessSSRequest exit"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "exit wait  SSProcess thread end"));
    EXPECT_FALSE(link.IsRunning());
}

TEST_F(StatusLinkTest, SendPackRefusesEmptyParts) {
    LogCapture log;
    const tagPackHead head = StatusHead();
    const uint8_t body[] = {1};
    EXPECT_EQ(link.SendPack(nullptr, 9, body, 1), 0);
    EXPECT_EQ(link.SendPack(&head, 9, body, 0), 0);
    EXPECT_EQ(link.SendPack(&head, 0, body, 1), 0);
    EXPECT_EQ(log.Count(ELogLevel::Error, "SendPack:szContent == NULL || nLen == 0"), 3);
}

}  // namespace
}  // namespace MMORPG
