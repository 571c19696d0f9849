/*
 * Tests a packet's wire form and its life: the header bytes, the frame that GetSendData builds
 * around header and body, the effect of ReadData, CopyFrom and Reset, and the in-use and peak
 * counters. The tests set up a header and a body and compare the result with bytes written out by
 * hand or with known sizes. GetSendData returns a view into the packet's own buffer, so the tests
 * copy or check it before they change the packet again. The peak count is static and carries over
 * from one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// The header of the wire example: session 258, player 3, inner, to the login
// server from this route server.
void SetExampleHeader(MMORPGPacket& p) {
    p.SetSessionID(258);
    p.SetPlayerIndex(3);
    p.SetType(atInner);
    p.SetDestServerType(stLoginServer);
    p.SetSrcServerType(stBalanceServer);
}

// Numbers go low byte first: session 258 is 0x0102 and becomes 02 01 00 00, and player 3 takes two
// bytes, 03 00. One byte each follows for the type (atInner is 2) and the two server types.
const Bytes kExampleHead = {0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x04, 0x05};

TEST(MMORPGPacketTest, HeaderIsTheNineWireBytes) {
    MMORPGPacket p;
    SetExampleHeader(p);
    EXPECT_EQ(ToBytes(p.GetPackHead().GetBuffer()), kExampleHead);
    EXPECT_EQ(p.SessionID(), 258u);
    EXPECT_EQ(p.GetPlayerIndex(), 3);

    MMORPGPacket q;
    // The other direction: raw bytes go in and the getters must find the same fields. SetPackHead
    // gets no length, so the pointer must lead to a whole header.
    q.SetPackHead(kExampleHead.data());
    EXPECT_EQ(q.GetType(), atInner);
    EXPECT_EQ(q.GetDestServerType(), stLoginServer);
    EXPECT_EQ(q.GetSrcServerType(), stBalanceServer);
}

TEST(MMORPGPacketTest, SendDataFramesHeaderAndBody) {
    MMORPGPacket p;
    SetExampleHeader(p);
    // The length field counts header and body but not the six bytes of frame head: 9 here, and
    // 0x0B once two body bytes are added.
    Bytes expected = {0xFF, 0xCC, 0x09, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), kExampleHead.begin(), kExampleHead.end());
    EXPECT_EQ(ToBytes(p.GetSendData()), expected);  // empty body: frame head and header only

    const uint8_t body[] = {0x01, 0x02};
    EXPECT_EQ(p.ReadData(body, 2), 2);
    EXPECT_EQ(ToBytes(p.GetSendData()),
              (Bytes{0xFF, 0xCC, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x04, 0x05, 0x01, 0x02}));
}

TEST(MMORPGPacketTest, SendDataReusesItsBuffer) {
    MMORPGPacket p;
    SetExampleHeader(p);
    // The two numbers taken off are the 6 bytes of frame head and the 9 bytes of packet header.
    const std::string body(MMORPGPacket::kKeepBufferBytes - 6 - 9, 'x');  // its frame fills the kept buffer
    p.ReadData(body.data(), static_cast<int>(body.size()));
    // Only the address is kept, for comparison. Finding it again after Reset is the sign that the
    // buffer was reused.
    const uint8_t* first = p.GetSendData().data();
    p.Reset();
    p.ReadData("ab", 2);
    const auto again = p.GetSendData();
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(again.size(), 6u + 9u + 2u);
}

// A pooled packet that once carried a large body must not hold its buffers for
// good: the pool keeps thousands of packets for the life of the process.
TEST(MMORPGPacketTest, ResetGivesBackBuffersThatGrewForALargeBody) {
    // A player's saved data (about a kilobyte) as well as a crash report.
    for (const size_t size : {size_t{1024}, size_t{64 * 1024}}) {
        SCOPED_TRACE(size);
        MMORPGPacket p;
        SetExampleHeader(p);
        // The size before any body arrives. After Reset the packet may hold this much or 64 bytes,
        // whichever is larger.
        const size_t small = p.HeldBytes();
        const std::string big(size, 'x');
        p.ReadData(big.data(), static_cast<int>(big.size()));
        EXPECT_EQ(p.GetSendData().size(), 6u + 9u + big.size());
        EXPECT_GT(p.HeldBytes(), big.size());  // the frame is built in the body's own buffer
        p.Reset();
        EXPECT_LE(p.HeldBytes(), std::max(small, size_t{64}));
        EXPECT_EQ(p.GetLength(), 0);
        p.ReadData("ab", 2);
        const auto frame = p.GetSendData();
        ASSERT_EQ(frame.size(), 6u + 9u + 2u);
        // The body starts at offset 15, behind 6 bytes of frame head and 9 of header. Reading it
        // back shows that the packet can be refilled after giving up its large buffer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data()) + 15, 2), "ab");
    }
}

struct ServerTypeCase {
    uint8_t dest, src;
    int destWarnings, srcWarnings;
};

TEST(MMORPGPacketTest, InvalidServerTypesAreWarnedButStillFramed) {
    // Both limits are exclusive: 0 and 14 draw a warning, while 1 and 13 are the outermost valid
    // types. The pair 0 and 0 shows that each side is checked by itself.
    const ServerTypeCase cases[] = {
        {0, stBalanceServer, 1, 0}, {14, stBalanceServer, 1, 0}, {255, stBalanceServer, 1, 0},
        {stMapServer, 0, 0, 1},     {0, 0, 1, 1},                {13, 1, 0, 0},
    };
    for (const ServerTypeCase& c : cases) {
        MMORPGPacket p;
        // atHeart is 7, the number that ends both warnings.
        p.SetType(atHeart);
        p.SetDestServerType(c.dest);
        p.SetSrcServerType(c.src);
        // Capturing starts after the setters, so only what GetSendData logs is counted.
        LogCapture cap;
        EXPECT_EQ(p.GetSendData().size(), 15u) << int(c.dest) << "/" << int(c.src);
        EXPECT_EQ(cap.Count(ELogLevel::Warn,
                            "MMORPGPacket::GetSendData  m_PackHead.DestServerType <= stMin || m_PackHead.DestServerType >= stMax  , packType=7"),
                  c.destWarnings);
        EXPECT_EQ(cap.Count(ELogLevel::Warn,
                            "MMORPGPacket::GetSendData  m_PackHead.SrcServerType <= stMin || m_PackHead.SrcServerType >= stMax  , packType=7"),
                  c.srcWarnings);
    }
}

TEST(MMORPGPacketTest, ReadDataOfNothingLeavesAnEmptyString) {
    MMORPGPacket p;
    p.ReadData("abc", 3);
    // A length of zero empties the body whatever the pointer is. GetData still returns a pointer
    // to a zero byte, so the body can be read as an empty C string.
    EXPECT_EQ(p.ReadData("zzz", 0), 0);
    EXPECT_EQ(p.GetLength(), 0);
    ASSERT_NE(p.GetData(), nullptr);
    EXPECT_EQ(p.GetData()[0], 0);
}

TEST(MMORPGPacketTest, ReadDataWithNegativeLengthIsLoggedAndChangesNothing) {
    MMORPGPacket p;
    p.ReadData("abc", 3);
    LogCapture cap;
    // The bad length comes back as the result, and the old body stays.
    EXPECT_EQ(p.ReadData("zz", -5), -5);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "MMORPGPacket::ReadData(char *lpData, int Len), Len = -5"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.GetData()), 3), "abc");
    // This also keeps the old body, unlike a length of zero, although both calls return 0.
    EXPECT_EQ(p.ReadData(nullptr, 4), 0);  // no bytes to read from
    EXPECT_EQ(p.GetLength(), 3);
}

TEST(MMORPGPacketTest, ReadDataFromItsOwnBody) {
    MMORPGPacket p;
    p.ReadData("abcdef", 6);
    // The source lies inside the buffer being replaced, so clearing or moving the body before the
    // copy would lose it. Three bytes from offset 2 of abcdef are cde.
    p.ReadData(p.GetData() + 2, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.GetData()), static_cast<size_t>(p.GetLength())), "cde");
}

TEST(MMORPGPacketTest, CopyFromTakesEverythingButTheInUseFlag) {
    MMORPGPacket from;
    SetExampleHeader(from);
    from.SetPackDir(3);
    from.SetClientIndex(77);
    from.ReadData("body", 4);
    MMORPGPacket_Stack into;
    into.CopyFrom(&from);
    EXPECT_EQ(ToBytes(into.GetPackHead().GetBuffer()), kExampleHead);
    EXPECT_EQ(into.GetPackDir(), 3);
    EXPECT_EQ(into.GetClientIndex(), 77u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(into.GetData()), static_cast<size_t>(into.GetLength())), "body");
    EXPECT_FALSE(into.IsInUse());
    // The stack packet says no even after copying from one that says yes, so the answer does not
    // travel with the copied data.
    EXPECT_FALSE(into.CanFree());
    EXPECT_TRUE(from.CanFree());
}

TEST(MMORPGPacketTest, CopyFromNullResetsButKeepsTheHeader) {
    MMORPGPacket p;
    SetExampleHeader(p);
    p.SetPackDir(2);
    p.SetClientIndex(9);
    p.ReadData("xy", 2);
    // Whoever reuses a packet after this call must set the header again, or the old session and
    // server types go out with the next body.
    p.CopyFrom(nullptr);
    EXPECT_EQ(p.GetPackDir(), 0);
    EXPECT_EQ(p.GetClientIndex(), 0u);
    EXPECT_EQ(p.GetLength(), 0);
    EXPECT_EQ(ToBytes(p.GetPackHead().GetBuffer()), kExampleHead);

    p.ReadData("xy", 2);
    p.SetPackHead(nullptr);  // resets the same way
    EXPECT_EQ(p.GetLength(), 0);
}

TEST(MMORPGPacketTest, PeakCountFollowsTheCountAtConstruction) {
    MMORPGPacketPool pool;
    std::vector<MMORPGPacket*> out;
    while (MMORPGPacket::GetInUseCount() <= MMORPGPacket::PeakCount + 5) out.push_back(pool.Alloc());
    // The loop ends only when the count is at least six above the peak, so a peak equal to this
    // number must come from the construction on the next line.
    const int32_t raised = MMORPGPacket::GetInUseCount();
    MMORPGPacket p;
    EXPECT_EQ(MMORPGPacket::PeakCount, raised);
    for (MMORPGPacket* packet : out) pool.Free(packet);
    // The packets are back in their pool, so this one is constructed while the in-use count is
    // lower.
    MMORPGPacket q;
    EXPECT_EQ(MMORPGPacket::PeakCount, raised);  // never lowered
}

TEST(PacketTypesTest, ServerAndActionTypes) {
    EXPECT_FALSE(IsValidServerType(stMin));
    EXPECT_TRUE(IsValidServerType(stDataServer));
    EXPECT_TRUE(IsValidServerType(13));
    EXPECT_FALSE(IsValidServerType(stMax));
    // The index is the action type's number. Numbers without a name, here 0, 8 and 9 and further
    // down -1 and atMax, give an empty text.
    const char* names[] = {"", "atNormal", "atInner", "atKickOutPlayer", "atPlayerLogin", "atDisconnect", "atWorldLogic", "atHeart", "", ""};
    for (int t = 0; t < 10; ++t) EXPECT_EQ(GetActionTypeText(t), names[t]) << t;
    EXPECT_EQ(GetActionTypeText(-1), "");
    EXPECT_EQ(GetActionTypeText(atMax), "");
}

}  // namespace
}  // namespace MMORPG
