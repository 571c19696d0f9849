/*
 * Pushes byte chunks into a package dispatcher and checks what its callbacks report, along with
 * the frames that PackData writes. Complete frames come out through the pack callback, and an
 * incomplete tail waits as pending bytes for the next push. Frame packs with the same dispatcher
 * that later reads the bytes, so SetCRC and SetLongLength must be called before the first Frame of
 * a test. Since that alone would only show that the dispatcher agrees with itself, some tests
 * compare with fixed bytes in hex.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "packet/VoPackageDispatcher.h"

namespace MMORPG {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads one byte from every three characters, two digits and a separator, so "FF CC " gives two
// bytes. The loop needs both digits of a pair but not the last space.
Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A dispatcher with every callback recording what it was told.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : m_Owned(NewPackageDispatcher()), d(*m_Owned) {
        d.SetPackCallback([this](const uint8_t* p, size_t n) {
            // The bytes are copied at once, because the pointer may lead into a chunk that is gone
            // after the push. The address is kept only for comparison.
            payloads.emplace_back(p, p + n);
            payloadAt.push_back(p);
        });
        d.SetMessageCallback([this](const char* text) { messages.emplace_back(text); });
        d.SetErrorCallback([this] { ++errors; });
    }

    Bytes Frame(const Bytes& payload) {
        // Sixteen spare bytes cover the largest overhead, 6 of head and 4 of checksum. The resize
        // then cuts the buffer to the length written, or to nothing if PackData refused.
        Bytes out(payload.size() + 16);
        out.resize(d.PackData(payload.data(), payload.size(), out.data(), out.size()));
        return out;
    }
    bool Push(const Bytes& chunk) { return d.PushData(chunk.data(), chunk.size()); }
    // The casts here and in Held are valid only while NewPackageDispatcher makes a
    // VoPackageDispatcher.
    size_t Pending() const { return static_cast<VoPackageDispatcher&>(d).GetPendingLength(); }
    size_t Held() const { return static_cast<VoPackageDispatcher&>(d).HeldBytes(); }

    // Must stay declared before d: members are initialised in the order of declaration, and d
    // refers to the object held here.
    PackageDispatcherPtr m_Owned;
    IPackageDispatcher& d;
    std::vector<Bytes> payloads;
    std::vector<const uint8_t*> payloadAt;
    std::vector<std::string> messages;
    int errors = 0;
};

TEST_F(DispatcherTest, StartsWithLongLengthAndNoChecksum) {
    EXPECT_EQ(d.GetHeadLen(), 6);
    EXPECT_EQ(d.GetCRCLen(), 0);
    EXPECT_FALSE(d.GetCRC());
    d.SetLongLength(false);
    d.SetCRC(true);
    // Two bytes of magic and now two of length instead of four. The checksum is not part of the
    // head and is reported separately.
    EXPECT_EQ(d.GetHeadLen(), 4);
    EXPECT_EQ(d.GetCRCLen(), 4);
    EXPECT_TRUE(d.GetCRC());
    FreePackageDispatcher(nullptr);  // ignored
}

TEST_F(DispatcherTest, FramesThePacketOfTheHeaderExample) {
    const Bytes payload = Hex("02 01 00 00 03 00 02 04 05 01 02 ");
    EXPECT_EQ(Frame(payload), Hex("FF CC 0B 00 00 00 02 01 00 00 03 00 02 04 05 01 02 "));
}

TEST_F(DispatcherTest, PackDataNeedsRoomForTheWholeFrame) {
    LogCapture cap;
    const Bytes payload(10, 0x5A);
    Bytes out(16);
    // The buffer does hold all 16 bytes; only the stated limit is one short of 6 + 10, and that
    // limit is what PackData goes by.
    EXPECT_EQ(d.PackData(payload.data(), payload.size(), out.data(), 15), 0u);
    EXPECT_TRUE(cap.Contains(ELogLevel::Fatal, "VoPackageDispatcher::PackData packHeadLen(6) + totalPackLen(10) > maxBuff(15)"));
    EXPECT_EQ(d.PackData(payload.data(), payload.size(), out.data(), 16), 16u);
    EXPECT_EQ(cap.Count(ELogLevel::Fatal), 1);
}

TEST_F(DispatcherTest, CompleteFramesAreDeliveredFromTheInputItself) {
    const Bytes a = Frame(Hex("01 02 03 ")), b = Frame({}), c = Frame(Hex("09 ")), chunk = Concat({a, b, c});
    Push(chunk);
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0], Hex("01 02 03 "));
    EXPECT_TRUE(payloads[1].empty());
    EXPECT_EQ(payloads[2], Hex("09 "));
    // Addresses inside chunk show that nothing was copied. The third payload starts at 9 + 6 + 6 =
    // 21, behind two whole frames and its own head. Such pointers last only as long as the
    // caller's input.
    EXPECT_EQ(payloadAt[0], chunk.data() + 6);
    EXPECT_EQ(payloadAt[2], chunk.data() + a.size() + b.size() + 6);
    EXPECT_EQ(Pending(), 0u);
}

TEST_F(DispatcherTest, TwoFramesAndTheStartOfAThird) {
    const Bytes third = Frame(Hex("07 07 07 07 "));
    Push(Concat({Frame(Hex("01 ")), Frame(Hex("02 ")), Bytes(third.begin(), third.begin() + 3)}));
    EXPECT_EQ(payloads.size(), 2u);
    EXPECT_EQ(Pending(), 3u);
    // The two complete frames cause no message; only the waiting tail does, and its last number is
    // how many bytes wait.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "需要等待的封包:0xffffffff,3");  // FF read as a signed char

    Push(Bytes(third.begin() + 3, third.end()));
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[2], Hex("07 07 07 07 "));
    EXPECT_EQ(Pending(), 0u);
}

// Every way of cutting a stream into two or three chunks delivers the same
// payloads in the same order.
TEST_F(DispatcherTest, AnySplitOfTheStreamDeliversTheSamePayloads) {
    // The payload sizes 9, 0, 1 and 40 make a stream of 15 + 6 + 7 + 46 = 74 bytes, so cuts fall
    // inside heads, inside payloads and exactly between frames.
    const std::vector<Bytes> expected = {Hex("01 02 03 04 05 06 07 08 09 "), {}, Hex("AA "), Bytes(40, 0x33)};
    Bytes stream;
    for (const Bytes& p : expected) stream = Concat({stream, Frame(p)});
    for (size_t i = 0; i <= stream.size(); ++i) {
        // The first cut takes each position and the second each third one from there. Where both
        // are equal, the middle chunk is empty.
        for (size_t j = i; j <= stream.size(); j += 3) {
            payloads.clear();
            Push(Bytes(stream.begin(), stream.begin() + i));
            Push(Bytes(stream.begin() + i, stream.begin() + j));
            Push(Bytes(stream.begin() + j, stream.end()));
            ASSERT_EQ(payloads, expected) << "cut at " << i << " and " << j;
            // One dispatcher serves all rounds, so bytes left over here would spoil the start of
            // the next round.
            ASSERT_EQ(Pending(), 0u);
        }
    }
    EXPECT_EQ(errors, 0);
}

TEST_F(DispatcherTest, ShortChunkWaitsInPending) {
    Push(Hex("FF CC 01 00 "));
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(Pending(), 4u);
    Push(Hex("00 00 "));
    // The head is complete now and announces one payload byte, so the frame still has to wait.
    EXPECT_EQ(Pending(), 6u);
    // 2A completes the frame, and the two bytes after it begin the next one and stay pending.
    Push(Hex("2A FF CC "));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], Hex("2A "));
    EXPECT_EQ(Pending(), 2u);
}

// A connection keeps its dispatcher for life: a large frame assembled from
// several reads, or dropped half way, must not leave its size behind.
TEST_F(DispatcherTest, BuffersThatGrewForALargeFrameAreGivenBack) {
    const Bytes big(1 << 20, 0x5A);
    const Bytes frame = Frame(big);
    const size_t half = frame.size() / 2;
    Push(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(half)));
    // Half of the frame has to be stored, since its payload cannot be delivered before the rest
    // arrives.
    EXPECT_GE(Held(), half);
    Push(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(half), frame.end()));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], big);
    EXPECT_LE(Held(), 64u * 1024);

    Push(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(half)));  // the peer goes away mid-frame
    // ClearBuffer has to drop the stored bytes and also their memory, as the limit on Held()
    // checks.
    d.ClearBuffer();
    EXPECT_EQ(Pending(), 0u);
    EXPECT_LE(Held(), 64u * 1024);
}

TEST_F(DispatcherTest, LengthZeroDeliversAnEmptyPayload) {
    Push(Hex("FF CC 00 00 00 00 "));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(payloads[0].empty());
    EXPECT_EQ(Pending(), 0u);
}

struct LengthCase {
    const char* name;
    std::string head;
    bool refused;
    std::string message;
};

// googletest finds this function by the argument's type and prints the case by its name instead of
// dumping its bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class DispatcherLengthTest : public DispatcherTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DispatcherLengthTest, RefusesFramesAbove100MiB) {
    const LengthCase& c = GetParam();
    // Three payload bytes follow the head, fewer than the accepted length announces, so that frame
    // stays incomplete with 6 + 3 = 9 bytes pending.
    Push(Concat({Hex(c.head), Hex("01 02 03 ")}));
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(errors, c.refused ? 1 : 0);
    EXPECT_EQ(Pending(), c.refused ? 0u : 9u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.message);
}

// The limit includes the head: 104857600 - 6 is 0x063FFFFA, written low byte first as FA FF 3F 06,
// and one more is refused. In the wrapping case the message shows the sum cut to 32 bits, yet the
// frame is refused. The bad magic 34 12 is reported as 0x1234, low byte first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherLengthTest,
    ::testing::Values(LengthCase{"Exactly100MiB", "FF CC FA FF 3F 06 ", false, "需要等待的封包:0xffffffff,9"},
                      LengthCase{"OneAbove", "FF CC FB FF 3F 06 ", true, "封包过长: 104857601"},
                      // 6 + 0xFFFFFFFF must not wrap to a 5-byte frame
                      LengthCase{"LengthWrapsU32", "FF CC FF FF FF FF ", true, "封包过长: 5"},
                      LengthCase{"BadMagic", "34 12 00 00 00 00 ", true, "封包错误:0x1234"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherTest, BrokenStreamDropsTheRestOfTheChunkOnly) {
    // The two zero bytes stand where a magic should be. The dispatcher does not search ahead for
    // the next one, so the good frame behind them is lost with the chunk.
    Push(Concat({Frame(Hex("01 ")), Hex("00 00 "), Frame(Hex("02 "))}));
    EXPECT_EQ(payloads, std::vector<Bytes>{Hex("01 ")});
    EXPECT_EQ(errors, 1);
    Push(Frame(Hex("03 ")));  // the next chunk is parsed from its own first byte
    EXPECT_EQ(payloads, (std::vector<Bytes>{Hex("01 "), Hex("03 ")}));
}

TEST_F(DispatcherTest, BrokenHeadCompletedFromPendingIsDropped) {
    // The length is cut in half: FB FF waits, and 3F 06 from the next chunk makes it one byte too
    // long. The good frame that follows in that chunk is dropped too.
    Push(Hex("FF CC FB FF "));
    Push(Concat({Hex("3F 06 "), Frame(Hex("01 "))}));
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Pending(), 0u);
}

TEST_F(DispatcherTest, WithoutCallbacksBadInputIsDroppedSilently) {
    PackageDispatcherPtr bare(NewPackageDispatcher());
    const Bytes junk = Hex("00 01 02 03 04 05 06 07 ");
    // The input already fails at its magic, and with no callback set there is nobody to tell.
    bare->PushData(junk.data(), junk.size());
    EXPECT_EQ(static_cast<VoPackageDispatcher&>(*bare).GetPendingLength(), 0u);
}

TEST_F(DispatcherTest, FilterRejectionDropsTheChunkAndThePendingBytes) {
    int calls = 0;
    // Rejects only the second call, and only if its data starts with EE. That also shows that the
    // filter sees the new chunk by itself: joined to the pending bytes, the data would start with
    // FF and pass. The test for n == 0 keeps p[0] from being read in an empty chunk.
    d.SetFilterCallback([&calls](const uint8_t* p, size_t n) { return ++calls != 2 || n == 0 || p[0] != 0xEE; });
    const Bytes frame = Frame(Hex("01 02 "));
    Push(Bytes(frame.begin(), frame.begin() + 4));
    Push(Hex("EE "));
    EXPECT_EQ(Pending(), 0u);
    Push(frame);
    EXPECT_EQ(payloads, std::vector<Bytes>{Hex("01 02 ")});
    // One call for each push, the rejected one included.
    EXPECT_EQ(calls, 3);
}

TEST_F(DispatcherTest, ChecksumFramesCarryCrc32OfTheWholeFrame) {
    d.SetCRC(true);
    // The length field is 0x0D: nine payload bytes and four of checksum. The checksum is taken off
    // again before delivery.
    const Bytes frame = Frame(Hex("02 01 00 00 03 00 02 04 05 "));
    // CRC32 (IEEE) of the 15 bytes before it, computed independently.
    EXPECT_EQ(frame, Hex("FF CC 0D 00 00 00 02 01 00 00 03 00 02 04 05 00 B4 ED D6 "));
    Push(frame);
    EXPECT_EQ(payloads, std::vector<Bytes>{Hex("02 01 00 00 03 00 02 04 05 ")});
}

// Frames before the bad one are delivered; it and everything after it in the
// same input are not, and nothing is kept for the next input.
TEST_F(DispatcherTest, ChecksumMismatchIsLoggedAndRefusesTheRestOfTheInput) {
    d.SetCRC(true);
    Bytes bad = Frame(Hex("01 02 "));
    // Offset 6 is the first payload byte, so 01 becomes FE, as in the logged dump. The head stays
    // valid, and only the checksum can fail.
    bad[6] ^= 0xFF;
    const Bytes after = Frame(Hex("03 "));
    LogCapture cap;
    EXPECT_FALSE(Push(Concat({Frame(Hex("0A ")), bad, after, Bytes(after.begin(), after.begin() + 3)})));
    EXPECT_EQ(payloads, std::vector<Bytes>{Hex("0A ")});
    EXPECT_EQ(Pending(), 0u);
    // A checksum mismatch shows in the log and in the result of PushData, not in the error
    // callback.
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "Pack CRC Error! curCRC = "), 1);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "pack = FF CC 06 00 00 00 FE 02 "));
    EXPECT_TRUE(Push(after));
    EXPECT_EQ(payloads.back(), Hex("03 "));
}

TEST_F(DispatcherTest, ChecksumMismatchOfAJoinedFrameLeavesNothingPending) {
    d.SetCRC(true);
    Bytes frame = Frame(Hex("01 02 "));
    // Flips one bit of the checksum itself; the same step further down restores the frame.
    frame.back() ^= 1;
    // Seven bytes are the head and one payload byte, so there is nothing to verify yet and the
    // push succeeds.
    EXPECT_TRUE(Push(Bytes(frame.begin(), frame.begin() + 7)));
    EXPECT_FALSE(Push(Bytes(frame.begin() + 7, frame.end())));
    EXPECT_EQ(Pending(), 0u);
    frame.back() ^= 1;
    EXPECT_TRUE(Push(frame));
    EXPECT_EQ(payloads, std::vector<Bytes>{Hex("01 02 ")});
}

// A broken head goes to the error callback; only a checksum fails PushData.
TEST_F(DispatcherTest, ChecksumFrameShorterThanItsChecksumIsRefused) {
    d.SetCRC(true);
    // A length of 3 has no room for the four checksum bytes, and 3 - 4 would make the payload size
    // negative. Without a checksum the same head would be valid.
    EXPECT_TRUE(Push(Hex("FF CC 03 00 00 00 01 02 03 ")));
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(errors, 1);
}

TEST_F(DispatcherTest, ShortLengthModeUsesAFourByteHead) {
    d.SetLongLength(false);
    const Bytes frame = Frame(Hex("0A 0B 0C "));
    EXPECT_EQ(frame, Hex("FF CC 03 00 0A 0B 0C "));
    Push(Concat({frame, Bytes(frame.begin(), frame.begin() + 3)}));
    EXPECT_EQ(payloads, std::vector<Bytes>{Hex("0A 0B 0C ")});
    // Three bytes are less than even the short head, so they wait.
    EXPECT_EQ(Pending(), 3u);

    LogCapture cap;
    // One byte more than a 16-bit length can state. The output buffer has room for either frame,
    // so only the length field can be the reason for the refusal.
    const Bytes big(65536);
    Bytes out(70000);
    EXPECT_EQ(d.PackData(big.data(), big.size(), out.data(), out.size()), 0u);  // would not fit 16 bits
    EXPECT_EQ(cap.Count(ELogLevel::Fatal), 1);
    // 65535 is the largest length that fits, and with the head of 4 it makes 65539 bytes.
    EXPECT_EQ(d.PackData(big.data(), 65535, out.data(), out.size()), 65539u);
}

}  // namespace
}  // namespace MMORPG
