/*
 * Checks how an outgoing stream gathers blocks in its buffer and when it hands them to the engine.
 * Everything goes through SendBuf: a block that fits is copied, one that does not fit pushes the
 * buffered bytes out first, one too large for an empty buffer is written directly, and null with
 * length 0 flushes. The fake engine records each write, which the tests compare with the return
 * values, the last error and the bytes still buffered.
 */
#include "net/CICOPNetStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "net/FakeNetService.h"

namespace MMORPG {
namespace {

class CICOPNetStreamTest : public ::testing::Test {
protected:
    void SetUp() override { engine.Announce(0); }

    int Send(const std::string& bytes) { return stream.SendBuf(bytes.data(), static_cast<int>(bytes.size())); }
    std::vector<size_t> Writes() const {
        std::vector<size_t> sizes;
        for (const auto& [index, bytes] : engine.sent) sizes.push_back(bytes.size());
        return sizes;
    }

    // Declared before the stream, which is given its address, so the engine is built first and
    // destroyed last.
    FakeNetService engine;
    CICOPNetStream stream{&engine, 0};
};

// What a sequence of SendBuf calls on a fresh stream hands to the engine.
struct BufferCase {
    const char* name;
    std::vector<int> sizes;          // bytes per call; 0 is a flush
    // A buffered block returns its byte count, but a direct write or a flush returns 1, so a block
    // of 8191 bytes gives 1 and not 8191.
    std::vector<int> results;        // what each call returns
    std::vector<size_t> writes;      // SendTo sizes, in order
    int buffered;                    // left in the buffer
};

TEST_F(CICOPNetStreamTest, BuffersUpToCapacityMinusTwoAndWritesLargerBlocksDirectly) {
    const BufferCase cases[] = {
        {"8190 bytes are buffered", {8190}, {8190}, {}, 8190},
        {"8191 bytes on an empty buffer go out directly", {8191}, {1}, {8191}, 0},
        {"100 on 8100 write the 8100 first, then buffer the 100", {8100, 100}, {8100, 100}, {8100}, 100},
        {"small frames gather into one write", {79, 79, 79, 0}, {79, 79, 79, 1}, {237}, 0},
        {"a large frame behind buffered bytes: buffer, then the frame", {50, 9000}, {50, 1}, {50, 9000}, 0},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetService e;
        e.Announce(0);
        // A new engine and stream for each row keep the buffer and the recorded writes of one row
        // out of the next.
        CICOPNetStream s(&e, 0);
        std::vector<int> results;
        for (int n : c.sizes) {
            const std::string bytes(static_cast<size_t>(n), 'x');
            // A size of 0 becomes a null flush: three frames of 79 bytes followed by 0 leave as
            // one write of 237.
            results.push_back(s.SendBuf(n ? bytes.data() : nullptr, n));
        }
        EXPECT_EQ(results, c.results);
        std::vector<size_t> writes;
        for (const auto& [index, bytes] : e.sent) writes.push_back(bytes.size());
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(s.GetBuffered(), c.buffered);
    }
}

TEST_F(CICOPNetStreamTest, FlushOfEmptyStreamReturnsZeroWithNothingToFlush) {
    EXPECT_EQ(stream.SendBuf(nullptr, 0), 0);
    EXPECT_EQ(stream.GetLastError(), CICOPNetStream::kNothingToFlush);
    EXPECT_EQ(engine.sendCalls, 0);
}

TEST_F(CICOPNetStreamTest, BytesArriveInOrderAcrossWrites) {
    std::string all;
    for (int i = 0; i < 300; ++i) {
        const std::string frame(static_cast<size_t>(37 + i % 91), static_cast<char>('a' + i % 26));
        ASSERT_EQ(Send(frame), static_cast<int>(frame.size()));
        all += frame;
    }
    ASSERT_EQ(stream.SendBuf(nullptr, 0), 1);
    EXPECT_EQ(engine.SentTo(0), all);
    // The frames are 37 to 127 bytes long and add up to 23736. With at most 8190 bytes per write
    // that makes two writes on overflow and one for the final flush.
    EXPECT_LT(engine.sendCalls, 5) << "frames must be coalesced, not written one by one";
}

TEST_F(CICOPNetStreamTest, BadArgumentsFailWithEinvalAndLeaveTheBuffer) {
    ASSERT_EQ(Send("abc"), 3);
    // Null means a flush only together with length 0, so null with 5 bytes is an error, as is a
    // negative length.
    for (const auto& [data, n] : {std::pair<const char*, int>{nullptr, 5}, {"x", -1}}) {
        EXPECT_EQ(stream.SendBuf(data, n), 0);
        EXPECT_EQ(stream.GetLastError(), EINVAL);
    }
    EXPECT_EQ(stream.GetBuffered(), 3);
    EXPECT_EQ(engine.sendCalls, 0);
}

TEST_F(CICOPNetStreamTest, RefusedWritesReportZeroAndTheReason) {
    engine.refuseSends = true;
    ASSERT_EQ(Send(std::string(8100, 'a')), 8100);
    // 8100 + 100 is over 8190, so this call has to write the 8100 first and meets the refusal
    // there.
    EXPECT_EQ(Send(std::string(100, 'b')), 0) << "the full buffer could not be written";
    EXPECT_EQ(stream.GetLastError(), ENOBUFS);
    engine.clients[0]->valid = false;
    // refuseSends is still set, yet the error is now ENOTCONN: an invalid client takes precedence
    // over a refused write.
    EXPECT_EQ(stream.SendBuf(nullptr, 0), 0);
    EXPECT_EQ(stream.GetLastError(), ENOTCONN);
    EXPECT_EQ(stream.GetBuffered(), 0) << "a flush clears the buffer whatever the result";

    CICOPNetStream detached(nullptr, 0);
    // Buffering needs no engine, so the missing one shows only when the flush tries to write.
    EXPECT_EQ(detached.SendBuf("abc", 3), 3);
    EXPECT_EQ(detached.SendBuf(nullptr, 0), 0);
    EXPECT_EQ(detached.GetLastError(), ENOTCONN);
}

}  // namespace
}  // namespace MMORPG
