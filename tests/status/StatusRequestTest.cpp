// The request processor against a recording link: keys, the short report,
// command replies and the error-log command.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <time.h>

#include <chrono>
#include <filesystem>

#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/TempFolder.h"
#include "status/CProcessStatusRequest.h"
#include "status/FakeStatusLink.h"
#include "status/StatusInfo.h"
#include "status/StatusTestFrames.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// The four fields fill 32 bits from the low end: 9 for the id, 12 for the sub id, 6 for the number
// and 5 for the type. Here that gives 56 + (1 << 21) + (5 << 27) = 673185848.
TEST(StatusInfoKey, PacksIdSubNumberAndTypeIntoTheirBits) {
    const uint32_t key = StatusInfoKey(56, 0, 1, 5);
    EXPECT_EQ(key & 0x1FF, 56u);
    EXPECT_EQ((key >> 9) & 0xFFF, 0u);
    EXPECT_EQ((key >> 21) & 0x3F, 1u);
    EXPECT_EQ(key >> 27, 5u);
    // Values wider than their field are cut to it, not spilled into the next one.
    EXPECT_EQ(StatusInfoKey(0x3FF, 0x1FFF, 0x7F, 0x3F), StatusInfoKey(0x1FF, 0xFFF, 0x3F, 0x1F));
    EXPECT_EQ(StatusInfoKey(97, 3, 2, 5), 97u | (3u << 9) | (2u << 21) | (5u << 27));
}

class StatusRequestTest : public ::testing::Test {
protected:
    // Declared before requests, which is constructed from it and so must also be destroyed first.
    FakeStatusLink link;
    CProcessStatusRequest requests{link};
};

TEST_F(StatusRequestTest, WithoutHandlerABaseInfoRequestGetsCpuAndPageFileOnly) {
    // The session 77 and player index 12 are arbitrary non-zero values, so a reply built from a
    // default head would fail below.
    const PacketPtr request = RequestPacket(StatusHead(77, 12), std::string("\x06\x01", 2));
    ASSERT_TRUE(requests.Process(request.get()));
    ASSERT_EQ(link.packets.size(), 1u);
    const auto& sent = link.packets[0];
    EXPECT_EQ(sent.head.SessionID, 77u);  // the request's head, both types 13
    EXPECT_EQ(sent.head.PlayerIndex, 12);
    EXPECT_EQ(sent.head.DestServerType, 13);
    EXPECT_EQ(sent.head.SrcServerType, 13);
    // ParseWhole sets this to true only if the record consumed the body to its last byte, so
    // trailing bytes fail the test too.
    bool whole = false;
    const auto reply = ParseWhole<tagSVCBaseInfoReply>(sent.body, whole);
    ASSERT_TRUE(whole);
    EXPECT_EQ(reply.Cat, 5);
    EXPECT_EQ(reply.Kind, 1);
    ASSERT_EQ(reply.Dw.size(), 2u);
    // The last two arguments, 1 and 5, equal the fake link's default server number and type. This
    // entry is checked by key alone, the next one also by its value.
    EXPECT_EQ(reply.Dw[0].Key, StatusInfoKey(56, 0, 1, 5));
    EXPECT_EQ(reply.Dw[1].Key, StatusInfoKey(57, 0, 1, 5));
    EXPECT_EQ(reply.Dw[1].Value, requests.Figures().PageFileBytes());
    EXPECT_TRUE(reply.Str.empty());
}

TEST_F(StatusRequestTest, WhatIsNotABaseInfoRequestIsLeftUnanswered) {
    // Near misses: a wrong second byte, a first byte with nothing after it, an empty body, unknown
    // bytes and a complete command. Without a handler, Process returns false for each of them.
    const std::string bodies[] = {std::string("\x06\x02", 2), std::string("\x06", 1), std::string(),
                                  std::string("\xFF\xFF\x00", 3), CommandBody("GetErrorLog", "x.log")};
    for (const std::string& body : bodies) {
        const PacketPtr request = RequestPacket(StatusHead(), body);
        EXPECT_FALSE(requests.Process(request.get())) << testing::PrintToString(body);
    }
    // A null packet counts as handled: the result is true although nothing is sent.
    EXPECT_TRUE(requests.Process(nullptr));
    EXPECT_TRUE(link.packets.empty());
}

// A handler that returns true ends the processing, and the processor adds no packet of its own.
// One that returns false passes the request on to the built-in base-information reply, so two
// requests give two calls but one packet.
TEST_F(StatusRequestTest, AnInstalledHandlerIsAskedFirst) {
    int asked = 0;
    requests.SetHandler([&](const MMORPGPacket& request) {
        ++asked;
        return IsStatusRecord(request, 6, 2);
    });
    const PacketPtr mine = RequestPacket(StatusHead(), std::string("\x06\x02", 2));
    const PacketPtr baseInfo = RequestPacket(StatusHead(), std::string("\x06\x01", 2));
    EXPECT_TRUE(requests.Process(mine.get()));
    EXPECT_TRUE(link.packets.empty());
    EXPECT_TRUE(requests.Process(baseInfo.get()));  // the handler declined: the short report
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(link.packets.size(), 1u);
}

TEST_F(StatusRequestTest, ACommandReplyEchoesThirtyOneCharactersOfTheNameAndTheParameter) {
    // 32 characters fill the name field of the command without a terminator. The reply keeps 31
    // and ends the field with a zero byte, so its Name can be read as a C string.
    const std::string name32(32, 'N');
    const PacketPtr request = RequestPacket(StatusHead(5, 9), CommandBody(name32, "param"));
    ASSERT_EQ(requests.SendCommandReply(request.get(), "abc", 3), 1);
    ASSERT_EQ(link.packets.size(), 1u);
    const auto& sent = link.packets[0];
    EXPECT_EQ(sent.head.SessionID, 0u);  // only the player index is kept
    EXPECT_EQ(sent.head.PlayerIndex, 9);
    EXPECT_EQ(sent.head.DestServerType, 13);
    // 48 bytes in total: the 39 + 1 that do not depend on the contents, 3 for "abc" and 5 for
    // "param".
    EXPECT_EQ(sent.body.size(), 39u + 3u + 1u + 5u);
    bool whole = false;
    const auto reply = ParseWhole<tagCSVCommonCmdReply>(sent.body, whole);
    ASSERT_TRUE(whole);
    EXPECT_EQ(reply.Cat, 1);
    EXPECT_EQ(reply.Kind, 5);
    EXPECT_EQ(std::string(reply.Name, 32), std::string(31, 'N') + '\0');
    EXPECT_EQ(reply.Data, "abc");
    EXPECT_EQ(reply.Param, "param");
}

// Null data is refused only when the length claims there is some: (nullptr, 4) returns 0 and logs,
// (nullptr, 0) sends. The check for no packets has to come before that last call.
TEST_F(StatusRequestTest, ACommandReplyWithoutRequestOrWithMissingDataIsRefused) {
    LogCapture log;
    const PacketPtr request = RequestPacket(StatusHead(), CommandBody("X", ""));
    EXPECT_EQ(requests.SendCommandReply(nullptr, "a", 1), 0);
    EXPECT_EQ(requests.SendCommandReply(request.get(), nullptr, 4), 0);
    EXPECT_EQ(log.Count(ELogLevel::Error, "Bad data : pData = 0x"), 2);
    EXPECT_TRUE(link.packets.empty());
    EXPECT_EQ(requests.SendCommandReply(request.get(), nullptr, 0), 1);  // no data is a valid reply
}

// ---- the error-log command ----------------------------------------------------

class ErrorLogTest : public StatusRequestTest {
protected:
    void SetUp() override {
        // The directory belongs to the log object that GetLog() shares between tests, so it is
        // saved here and TearDown restores it. Otherwise later tests would keep using this test's
        // folder.
        m_SavedDir = GetLog()->GetLogDir();
        GetLog()->SetLogDir(folder.Path().string() + "/");
    }
    void TearDown() override { GetLog()->SetLogDir(m_SavedDir); }

    // The reply to "GetErrorLog" with `param`, or nullptr when none was sent.
    const FakeStatusLink::Sent* Ask(const std::string& param) {
        // GetErrorLog returns true even when it refuses a name, so only a grown packet list shows
        // that a reply was sent. The returned pointer goes into that vector: use it before the
        // next send, which may reallocate the storage.
        const size_t before = link.packets.size();
        tagCSVCommonCmd command;
        const std::string body = CommandBody("GetErrorLog", param);
        command.ReadFromBuffer(body.data(), body.size(), body.size());
        const PacketPtr request = RequestPacket(StatusHead(), body);
        EXPECT_TRUE(requests.GetErrorLog(*request, command));
        return link.packets.size() > before ? &link.packets.back() : nullptr;
    }
    static tagCSVCommonCmdReply Reply(const FakeStatusLink::Sent& sent) {
        bool whole = false;
        auto reply = ParseWhole<tagCSVCommonCmdReply>(sent.body, whole);
        EXPECT_TRUE(whole);
        return reply;
    }

    TempFolder folder{"rs_errlog"};
    // A second folder beside the log folder, as a target for names and links that lead out of it.
    TempFolder outside{"rs_outside"};

private:
    std::string m_SavedDir;
};

TEST_F(ErrorLogTest, AFileComesBackCompressedAtTheBestLevel) {
    std::string content;
    for (int i = 0; i < 2000; ++i) content += "12:00:00 Error something failed " + std::to_string(i) + "\n";
    TempFolder::Write(folder / "Error.log", content);
    const auto* sent = Ask("Error.log");
    ASSERT_NE(sent, nullptr);
    const auto reply = Reply(*sent);
    EXPECT_EQ(std::string(reply.Name), "GetErrorLog");
    EXPECT_EQ(reply.Param, "Error.log");
    // The buffer has exactly the original size, so longer output makes uncompress fail. Shorter
    // output lowers backSize, and the comparison then fails.
    std::string back(content.size(), '\0');
    uLongf backSize = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize,
                         reinterpret_cast<const Bytef*>(reply.Data.data()), reply.Data.size()),
              Z_OK);
    EXPECT_EQ(back.substr(0, backSize), content);
    // zlib's header names the level: 0xDA is "best compression".
    EXPECT_EQ(static_cast<uint8_t>(reply.Data[1]), 0xDA);
}

// Both cases send a reply with DataLen 0 and the parameter echoed; only the logged warning tells
// an empty file from a missing one.
TEST_F(ErrorLogTest, AnEmptyOrMissingFileGetsAnEmptyReplyWithTheParameter) {
    LogCapture log;
    TempFolder::Write(folder / "empty.log", "");
    for (const std::string param : {"empty.log", "missing.log"}) {
        const auto* sent = Ask(param);
        ASSERT_NE(sent, nullptr) << param;
        const auto reply = Reply(*sent);
        EXPECT_EQ(reply.DataLen, 0u);
        EXPECT_EQ(reply.Param, param);
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "file size is zero : "));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Can't find file:"));
}

TEST_F(ErrorLogTest, ANameThatLeavesTheFolderGetsNoReply) {
    TempFolder::Write(outside / "secret.log", "secret");
    TempFolder::Write(folder / "sub/inner.log", "inner");
    // Neither link has ".." in its name, so a check of the text alone would accept both; the path
    // has to be resolved to see that it leaves the folder.
    std::filesystem::create_symlink(outside.Path(), folder.Path() / "link");
    std::filesystem::create_symlink(outside.Path() / "secret.log", folder.Path() / "leak.log");
    const std::string refused[] = {"../x",       "..\\x",         "/etc/passwd",       "a/../../x", "sub/../../x",
                                   "link/secret.log", "leak.log", "\\etc\\passwd", "..",        "",
                                   std::string(255, 'a')};  // with the folder, beyond 259 characters
    LogCapture log;
    for (const std::string& param : refused) EXPECT_EQ(Ask(param), nullptr) << param;
    // One warning for each refused name, so none of them is dropped silently or logged twice.
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Invalid filename: "), static_cast<int>(std::size(refused)));
    // A file in a folder below is fine, and so is a name that only contains dots.
    EXPECT_NE(Ask("sub/inner.log"), nullptr);
    // This file does not exist, so the reply is the empty one for a missing file; what counts is
    // that the name is not refused.
    EXPECT_NE(Ask("a..b.log"), nullptr);
}

// ---- process figures ------------------------------------------------------------

TEST(ProcessFigures, CpuPercentIsTruncatedPerProcessor) {
    struct Case {
        uint64_t cpuUs;
        uint32_t elapsedMs, processors;
        int64_t percent;
    };
    // The share is CPU time over elapsed time times processors: 1500 ms over 1500 ms on 2 is 1500
    // / 3000 = 50, and 1499999 us on one processor is cut from 99.99 to 99. Zero elapsed time or
    // zero processors gives 0 instead of a division by zero.
    const Case cases[] = {{1500000, 1500, 2, 50}, {1499999, 1500, 1, 99}, {3000000, 1500, 2, 100},
                          {999, 1500, 2, 0},      {500000, 0, 2, 0},       {500000, 1500, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ProcessFigures::CpuPercentOf(c.cpuUs, c.elapsedMs, c.processors), c.percent)
            << c.cpuUs << " us over " << c.elapsedMs << " ms on " << c.processors;
}

TEST(ProcessFigures, MemoryAtOnceAndCpuFromTheSecondSampleOnAtMostEveryInterval) {
    ScopedManualClock clock(5000);
    ProcessFigures figures;
    figures.Refresh();
    EXPECT_GT(figures.WorkingSetBytes(), 1 << 20);
    EXPECT_GT(figures.PageFileBytes(), 0);
    // A CPU share needs two samples to compare, so the first Refresh leaves it at 0.
    EXPECT_EQ(figures.CpuPercent(), 0);
    // Busy for a while, then a sample over a short interval shows it.
    const uint32_t elapsedMs = ProcessFigures::kRefreshIntervalMs;
    // Spun by CPU time, not wall time: on a busy machine the loop gets the CPU it counts.
    const auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1000 + t.tv_nsec / 1000000;
    };
    // volatile keeps the compiler from removing the loop, which must burn at least 120 ms of CPU
    // time.
    volatile uint64_t sink = 0;
    for (const auto start = cpuMs(); cpuMs() - start < 120;) sink = sink + 1;
    // One millisecond short of the interval, Refresh must leave the share at 0 despite the work
    // just done; the next Advance(1) makes the sample due.
    clock->Advance(elapsedMs - 1);
    figures.Refresh();
    EXPECT_EQ(figures.CpuPercent(), 0) << "sampled before its interval";
    clock->Advance(1);
    figures.Refresh();
    // The bound counts 100 ms of the 120 ms spent, which leaves room for coarse timing. With an
    // interval of 1000 ms and 4 processors, for example, it would be 10000 / 4000 = 2; with enough
    // processors the integer division gives 0.
    EXPECT_GE(figures.CpuPercent(), 100 * 100 / (elapsedMs * static_cast<int64_t>(sysconf(_SC_NPROCESSORS_ONLN))));
}

}  // namespace
}  // namespace MMORPG
