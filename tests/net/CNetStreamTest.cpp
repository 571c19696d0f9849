/*
 * Checks the stream that writes to a socket, and its packet buffer, over a local socket pair whose
 * far end the test drains. What the peer can read before a flush tells written bytes from buffered
 * ones. Here SendBuf returns byte counts for direct writes and flushes too, and a failed flush
 * keeps its bytes, so that SetSocket can move the stream to a new connection and the next flush
 * delivers them.
 */
#include "net/CNetStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <numeric>
#include <utility>
#include <vector>

#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// A connected pair: the stream writes into one end, the test reads the other.
struct Pipe {
    // Only the reading end is made non-blocking, so Drain returns when nothing is left, while the
    // stream still writes to a blocking socket.
    Pipe() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The handle owns this descriptor and closes it with its last reference, so the destructor
        // closes only the reader.
        writer = std::make_shared<SocketFd>(fds[0]);
        reader = fds[1];
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() { CloseReader(); }
    void CloseReader() {
        if (reader >= 0) ::close(reader);
        // Without this reset, the destructor would close the number a second time after an
        // explicit CloseReader, and by then it could belong to another descriptor.
        reader = -1;
    }
    // Everything readable right now.
    std::vector<uint8_t> Drain() {
        std::vector<uint8_t> out;
        uint8_t buffer[65536];
        // The loop ends on -1 when nothing is waiting and on 0 when the writer has closed, so an
        // empty result does not tell these two apart.
        for (ssize_t n; (n = ::recv(reader, buffer, sizeof buffer, 0)) > 0;) out.insert(out.end(), buffer, buffer + n);
        return out;
    }
    SocketHandle writer;
    int reader = -1;
};

// Bytes count up from the seed and wrap after 255, so lost or reordered bytes show up in a
// comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

TEST(CNetStreamTest, BuffersWhatFitsAndWritesTheRestAtTheEdge) {
    struct Case {
        int before, n;           // bytes already buffered, bytes sent
        size_t writtenAtOnce;    // bytes the peer sees before any flush
        int bufferedAfter;
    };
    // The limit is 8190 bytes: 8100 + 100 = 8200 exceeds it, so the 8100 leave and the 100 stay,
    // while 8000 + 190 fits exactly and nothing leaves.
    const Case cases[] = {
        {0, 8191, 8191, 0},    // never fits: written directly
        {0, 8190, 0, 8190},    // the most the buffer holds
        {8100, 100, 8100, 100},  // the full buffer goes out first
        {8000, 190, 0, 8190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " + " << c.n);
        Pipe pipe;
        CNetStream stream(pipe.writer);
        const auto first = Pattern(static_cast<size_t>(c.before), 1);
        const auto second = Pattern(static_cast<size_t>(c.n), 7);
        // An empty vector's data may be null, and null with length 0 is a flush, so rows with
        // nothing buffered before skip this call.
        if (c.before > 0) {
            ASSERT_EQ(stream.SendBuf(first.data(), c.before), c.before);
        }
        EXPECT_EQ(stream.SendBuf(second.data(), c.n), c.n);
        const auto early = pipe.Drain();
        EXPECT_EQ(early.size(), c.writtenAtOnce);
        EXPECT_EQ(stream.GetBuffered(), c.bufferedAfter);
        if (c.bufferedAfter > 0) {
            EXPECT_EQ(stream.SendBuf(nullptr, 0), c.bufferedAfter);
        }
        std::vector<uint8_t> all = early;
        const auto late = pipe.Drain();
        all.insert(all.end(), late.begin(), late.end());
        std::vector<uint8_t> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(all, expected);
    }
}

TEST(CNetStreamTest, FlushOfAnEmptyBufferIsNothingToFlush) {
    Pipe pipe;
    CNetStream stream(pipe.writer);
    EXPECT_EQ(stream.SendBuf(nullptr, 0), 0);
    EXPECT_EQ(stream.GetLastError(), CNetStream::kNothingToFlush);
    EXPECT_EQ(stream.SendBuf("x", 1), 1);
    // A successful call resets the error left by the empty flush.
    EXPECT_EQ(stream.GetLastError(), 0);
}

TEST(CNetStreamTest, SmallFramesLeaveInOneWriteOnFlush) {
    Pipe pipe;
    CNetStream stream(pipe.writer);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 100; ++i) {
        // 100 frames of 79 bytes make 7900, below the 8190 limit, so nothing may leave before the
        // flush.
        const auto frame = Pattern(79, static_cast<uint8_t>(i));
        ASSERT_EQ(stream.SendBuf(frame.data(), 79), 79);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(pipe.Drain().empty());
    EXPECT_EQ(stream.SendBuf(nullptr, 0), 7900);
    EXPECT_EQ(pipe.Drain(), expected);
    EXPECT_TRUE(stream.IsEmpty());
}

TEST(CNetStreamTest, FailedFlushKeepsTheBufferForTheNextConnection) {
    Pipe dead;
    CNetStream stream(dead.writer);
    const auto bytes = Pattern(500, 3);
    ASSERT_EQ(stream.SendBuf(bytes.data(), 500), 500);
    // Writing to a pair whose other end is closed fails with EPIPE. It would also raise SIGPIPE,
    // which ends the process by default, so that signal has to be suppressed for the test to go
    // on.
    dead.CloseReader();
    EXPECT_LE(stream.SendBuf(nullptr, 0), 0);
    EXPECT_EQ(stream.GetLastError(), EPIPE);
    EXPECT_TRUE(dead.writer->IsBroken());
    EXPECT_EQ(stream.GetBuffered(), 500);

    Pipe fresh;
    stream.SetSocket(fresh.writer);
    EXPECT_EQ(stream.SendBuf(nullptr, 0), 500);
    EXPECT_EQ(fresh.Drain(), bytes);
}

TEST(CNetStreamTest, LargeWriteSurvivesPartialSends) {
    Pipe pipe;
    CNetStream stream(pipe.writer);
    const auto bytes = Pattern(4 << 20, 9);  // far more than the socket buffer takes at once
    // The reader must run alongside SendBuf: once the socket buffer is full, the blocking write
    // waits for room, and draining only afterwards would never get its turn.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<uint8_t> got;
        while (got.size() < bytes.size()) {
            const auto more = pipe.Drain();
            if (more.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    });
    EXPECT_EQ(stream.SendBuf(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(reader.get(), bytes);
}

TEST(CNetStreamTest, WithoutSocketWritesFailAsNotConnected) {
    CNetStream stream;
    // One byte more than the buffer holds, which forces a write at once; a smaller block would be
    // buffered and the missing socket would not show yet.
    const auto bytes = Pattern(8191, 0);
    EXPECT_EQ(stream.SendBuf(bytes.data(), 8191), -1);
    EXPECT_EQ(stream.GetLastError(), ENOTCONN);
}

TEST(CNetStreamTest, BadArgumentsFailWithEinvalAndLeaveTheBuffer) {
    Pipe pipe;
    CNetStream stream(pipe.writer);
    ASSERT_EQ(stream.SendBuf("abc", 3), 3);
    for (const auto& [data, n] : {std::pair<const char*, int>{nullptr, 5}, {"x", -1}}) {
        EXPECT_EQ(stream.SendBuf(data, n), -1);
        EXPECT_EQ(stream.GetLastError(), EINVAL);
    }
    EXPECT_EQ(stream.GetBuffered(), 3);
    EXPECT_TRUE(pipe.Drain().empty());
}

TEST(PackBuferTest, HoldsAtMostCapacityLessTwoAndWarnsOfHugeCapacities) {
    PackBufer buffer(10);
    const auto bytes = Pattern(9, 0);
    // Capacity 10 leaves room for 8. The refused 9 bytes must add nothing, or the 8 that follow
    // would not fit.
    EXPECT_FALSE(buffer.Append(bytes.data(), 9));
    EXPECT_TRUE(buffer.Append(bytes.data(), 8));
    EXPECT_FALSE(buffer.Append(bytes.data(), 1));
    buffer.Clear();
    EXPECT_EQ(buffer.GetUsed(), 0);
    EXPECT_EQ(buffer.GetData()[0], 0);

    // The capture has to exist before the buffers, because the warning comes from their
    // construction.
    LogCapture cap;
    PackBufer huge(65537);
    PackBufer limit(65536);
    EXPECT_EQ(cap.Count(ELogLevel::Warn, "Huge Packet Len:65537"), 1);
    // The shorter text would match a warning from either buffer, so a count of 1 shows that 65536
    // is still accepted silently.
    EXPECT_EQ(cap.Count(ELogLevel::Warn, "Huge Packet Len"), 1);
}

}  // namespace
}  // namespace MMORPG
