// The real server with its status link on, against a fake status server and
// the simulated cluster: it announces itself, reports the line's figures,
// hands what it does not answer to the shipped script, and sends its state
// record to the data server.
#include <gtest/gtest.h>

#include "e2e/ClusterFixture.h"
#include "net/FakeCenterGate.h"
#include "net/WireFrames.h"
#include "records/StatusRecords.h"
#include "status/StatusInfo.h"

namespace MMORPG {
namespace {

constexpr uint32_t kServerNO = 2;

uint32_t Key(uint32_t id, uint32_t sub) { return StatusInfoKey(id, sub, kServerNO, 5); }

class StatusLinkE2E : public RouteServerCluster {
protected:
    void StartWithStatusServer() {
        ClusterSetup setup;
        setup.poolSize = 4;
        setup.extraConfig = "edtSSEnable=1\nedtSSPort=" + std::to_string(statusServer.Port()) +
                            "\nedtServerNO=" + std::to_string(kServerNO) + "\n";
        StartCluster(setup);
        ASSERT_TRUE(statusServer.Accept()) << Output();
    }
    // The body of the `n`-th packet the status server got (from 1), or empty.
    std::string Body(size_t n) {
        const auto& payloads = statusServer.ReadPayloads(n, kStartMs);
        if (payloads.size() < n) return {};
        return std::string(payloads[n - 1].begin() + sizeof(tagPackHead), payloads[n - 1].end());
    }
    void Request(const std::string& body) {
        const std::string frame = PacketFrame(MakeHead(0, 13, 13), body);
        ASSERT_TRUE(statusServer.Write(frame.data(), frame.size()));
    }

    FakeCenterGate statusServer;
};

TEST_F(StatusLinkE2E, AnnouncesReportsTheLineAndItsStateAndScriptsTheRest) {
    StartWithStatusServer();
    EXPECT_EQ(Body(1), std::string("\x01\x01\x26\x4C\x00\x00\x0B", 7) + "RazozIdaziz");
    WaitMapsReady();
    LogInAndPlay(0);
    LogInAndPlay(1);

    Request(std::string("\x06\x01", 2));
    const std::string body = Body(2);
    tagSVCBaseInfoReply report;
    ASSERT_EQ(report.ReadFromBuffer(body.data(), body.size(), body.size()), body.size()) << Output();
    auto number = [&](uint32_t key) -> int64_t {
        for (const auto& f : report.Dw)
            if (f.Key == key) return f.Value;
        return -1;
    };
    EXPECT_EQ(number(Key(64, 0)), 2) << "players";
    EXPECT_EQ(number(Key(92, 7)), 1) << "RunGate connections";
    EXPECT_EQ(number(Key(92, 6)), 1) << "map server connections";
    EXPECT_EQ(number(Key(97, 2)), 1) << "center gate connected";
    EXPECT_GT(number(Key(57, 0)), 1 << 20) << "working set";

    // Nobody answers (9, 9): the shipped script writes it to the script log.
    Request(std::string("\x09\x09\x01", 3));
    EXPECT_TRUE(WaitUntil([&] {
        return TempFolder::Read(m_Dir.Path() / "ServerLog/Script.log").find("request 9,9 of 3 bytes: 09 09 01") !=
               std::string::npos;
    }, kStartMs)) << TempFolder::Read(m_Dir.Path() / "ServerLog/Script.log");

    // The state record went to the data server when Start ran.
    const auto stateRecord = [](const sim::SimPacket& p) {
        return p.head.Type == atInner && p.body.size() == 56 && p.body[0] == 40 && p.body[8] == 1;
    };
    EXPECT_TRUE(Data().Log().WaitForCount(stateRecord, 1, kWait));
}

}  // namespace
}  // namespace MMORPG
