/*
 * Checks how records turn into wire bytes, back again, and into text. The sample structs list
 * their members in Fields(), and the inherited calls work from that list: GetBuffer encodes,
 * ReadFromBuffer decodes and returns a byte count or 0, ToText prints. Variable-length records
 * carry strings and arrays behind a count, while fixed records are packed structs whose memory is
 * the wire form. The tests mostly encode a sample, compare it with hand-written bytes, then decode
 * good, short and overlong input while LogCapture shows which failures are logged.
 */
#include "packet/Record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/tagPackHead.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Copies the view into a vector because std::span has no operator== for the comparisons below.
std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

struct tagNamed : Record<tagNamed> {
    uint8_t Kind = 0;
    uint16_t NameLen = 0;
    std::string Name;
    static constexpr const char* kName = "tagNamed";
    static constexpr auto Fields() {
        // String ties the length member to its text as one entry, so the length goes out just
        // ahead of the characters.
        return std::tuple{Field("Kind", &tagNamed::Kind), String("NameLen", &tagNamed::NameLen, "Name", &tagNamed::Name)};
    }
};

// Element type of tagBag::Items; takes 4 + 1 bytes plus its text, so 5 when the text is empty.
struct tagItem : Record<tagItem> {
    uint32_t ID = 0;
    uint8_t TextLen = 0;
    std::string Text;
    static constexpr const char* kName = "tagItem";
    static constexpr auto Fields() { return std::tuple{Field("ID", &tagItem::ID), String("TextLen", &tagItem::TextLen, "Text", &tagItem::Text)}; }
};

// Command bytes, a real, a nested-record array and an integer array.
struct tagBag : Record<tagBag> {
    // These two defaults are what Reset must bring back; the other members return to zero or
    // empty.
    uint8_t Cmd = 0x03;
    uint8_t SubCmd = 0x3B;
    double When = 0;
    uint8_t ItemCount = 0;
    std::vector<tagItem> Items;
    uint16_t LevelCount = 0;
    std::vector<int16_t> Levels;
    static constexpr const char* kName = "tagBag";
    static constexpr const char* kComment = "背包";
    static constexpr auto Fields() {
        // The order here is the order on the wire and in ToText, so moving an entry changes both.
        return std::tuple{Field("Cmd", &tagBag::Cmd), Field("SubCmd", &tagBag::SubCmd), Field("When", &tagBag::When),
                          Array("ItemCount", &tagBag::ItemCount, "Items", &tagBag::Items),
                          Array("LevelCount", &tagBag::LevelCount, "Levels", &tagBag::Levels)};
    }
};

#pragma pack(push, 1)
// Needs the 1-byte packing: with usual alignment B would start at offset 4 and the record would no
// longer be 5 bytes.
struct tagChecked : FixedRecord<tagChecked> {
    uint8_t A = 0;
    uint32_t B = 0;
    static constexpr const char* kName = "tagChecked";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() { return std::tuple{Field("A", &tagChecked::A), Field("B", &tagChecked::B)}; }
};
struct tagUnchecked : FixedRecord<tagUnchecked> {
    uint8_t A = 0;
    uint32_t B = 0;
    char Tag[4] = {};
    static constexpr const char* kName = "tagUnchecked";
    static constexpr CopyRule kCopyRule = CopyRule::Unchecked;
    static constexpr auto Fields() {
        return std::tuple{Field("A", &tagUnchecked::A), Field("B", &tagUnchecked::B), Field("Tag", &tagUnchecked::Tag)};
    }
};
#pragma pack(pop)

// Leaves ItemCount, TextLen and LevelCount at 0 on purpose of no test value: the encoder and
// ToText take the counts from the containers. The second item has no text, which covers a
// zero-length string.
tagBag SampleBag() {
    tagBag bag;
    bag.When = 1.5;
    bag.Items.resize(2);
    bag.Items[0].ID = 7;
    bag.Items[0].Text = "sword";
    bag.Items[1].ID = 0x01020304;
    bag.Levels = {-1, 300};
    return bag;
}

TEST(RecordTest, StringRecordEncodesLengthThenBytes) {
    tagNamed r;
    r.Kind = 0x11;
    r.Name = "abc";
    r.NameLen = 3;
    EXPECT_EQ(r.GetRecordLength(), 6u);
    EXPECT_EQ(Bytes(r.GetBuffer()), (std::vector<uint8_t>{0x11, 0x03, 0x00, 0x61, 0x62, 0x63}));
}

TEST(RecordTest, DecodeChecksTheLengthItIsGiven) {
    const uint8_t wire[] = {0x11, 0x03, 0x00, 0x61, 0x62, 0x63, 0xEE};
    struct Case {
        size_t length;
        size_t want;
        bool logs;
    };
    // 6 fits exactly; 5 cuts the name and fails silently; 7 leaves 0xEE unread, so it fails and is
    // logged; 0 turns the length check off, so the 6 bytes used are returned.
    const Case cases[] = {{6, 6, false}, {5, 0, false}, {7, 0, true}, {0, 6, false}};
    for (const auto& c : cases) {
        LogCapture log;
        tagNamed r;
        EXPECT_EQ(r.ReadFromBuffer(wire, c.length), c.want) << "length " << c.length;
        EXPECT_EQ(log.Count(ELogLevel::Warn, "Error in tagNamed : 11 03 00 61 62 63 EE "), c.logs ? 1 : 0) << "length " << c.length;
        if (c.want) {
            EXPECT_EQ(r.Name, "abc");
        }
    }
}

TEST(RecordTest, UncheckedLengthIsStillBoundedByTheAvailableBytes) {
    const uint8_t wire[] = {0x11, 0x05, 0x00, 0x61, 0x62};  // claims 5 bytes of name, has 2
    tagNamed r;
    // The third argument is the number of bytes really there; it limits reading even when the
    // length is 0 (unchecked) or, as in the next call, larger than the buffer.
    EXPECT_EQ(r.ReadFromBuffer(wire, 0, sizeof wire), 0u);
    EXPECT_EQ(r.ReadFromBuffer(wire, 9, sizeof wire), 0u);
    EXPECT_EQ(r.ReadFromBuffer(nullptr, 6), 0u);
}

TEST(RecordTest, NestedArraysRoundTripAndEveryTruncationIsRefusedSilently) {
    const tagBag bag = SampleBag();
    const std::vector<uint8_t> wire = Bytes(bag.GetBuffer());
    ASSERT_EQ(wire.size(), bag.GetRecordLength());
    // Command bytes, real, item count, the "sword" item, the empty item, level count, two levels:
    // 32 bytes.
    ASSERT_EQ(wire.size(), 2u + 8 + 1 + (4 + 1 + 5) + (4 + 1 + 0) + 2 + 4);

    tagBag back;
    EXPECT_EQ(back.ReadFromBuffer(wire.data(), wire.size()), wire.size());
    EXPECT_EQ(Bytes(back.GetBuffer()), wire);
    EXPECT_EQ(back.Items[1].ID, 0x01020304u);
    EXPECT_EQ(back.Levels, (std::vector<int16_t>{-1, 300}));

    LogCapture log;
    // Starts at 1 because length 0 means "unchecked" and would not be a truncation.
    for (size_t cut = 1; cut < wire.size(); ++cut) EXPECT_EQ(back.ReadFromBuffer(wire.data(), cut), 0u) << "cut " << cut;
    EXPECT_EQ(log.Size(), 0u);
}

TEST(RecordTest, ResetRestoresConstantsAndEmptiesEverythingElse) {
    tagBag bag = SampleBag();
    bag.Cmd = 0;
    bag.Reset();
    EXPECT_EQ(bag.Cmd, 0x03);
    EXPECT_EQ(bag.SubCmd, 0x3B);
    EXPECT_EQ(bag.When, 0.0);
    EXPECT_TRUE(bag.Items.empty());
    EXPECT_EQ(bag.LevelCount, 0);
}

TEST(RecordTest, EncoderTrustsTheStringNotAStaleLengthField) {
    tagNamed r;
    r.Name = "abcd";
    // The encoder writes 4, the size of Name, giving 1 + 2 + 4 = 7 bytes; a written 9 would make
    // the decode below run out of input.
    r.NameLen = 9;  // never set by the caller after a change
    const std::vector<uint8_t> wire = Bytes(r.GetBuffer());
    EXPECT_EQ(wire.size(), 7u);
    tagNamed back;
    EXPECT_EQ(back.ReadFromBuffer(wire.data(), wire.size()), 7u);
    EXPECT_EQ(back.Name, "abcd");
}

TEST(RecordTest, ToTextListsFieldsInOrder) {
    const tagBag bag = SampleBag();
    EXPECT_EQ(bag.ToText(),
              "//背包#tagBag:Cmd: 3,SubCmd: 59,When: 1.500000,ItemCount: 2,Items: [{ID: 7,TextLen: 5,Text: sword,} "
              "{ID: 16909060,TextLen: 0,Text: ,}],LevelCount: 2,Levels: [-1 300],");
}

TEST(RecordTest, FixedRecordImageIsItsEncoding) {
    tagPackHead h;
    h.SessionID = 258;
    h.PlayerIndex = 3;
    h.Type = 2;
    h.DestServerType = 4;
    h.SrcServerType = 5;
    const auto buf = h.GetBuffer();
    // The buffer is a view of the record itself, not a copy, so it is valid only as long as h is.
    EXPECT_EQ(static_cast<const void*>(buf.data()), static_cast<const void*>(&h));
    // 258 is 0x0102, sent low byte first as 02 01 00 00.
    EXPECT_EQ(Bytes(buf), (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x04, 0x05}));
    tagPackHead back;
    EXPECT_EQ(back.ReadFromBuffer(buf.data(), 9), 9u);
    EXPECT_EQ(back.SessionID, 258u);
    EXPECT_EQ(back.ToText(), "//封包头#tagPackHead:SessionID: 258,PlayerIndex: 3,Type: 2,DestServerType: 4,SrcServerType: 5,");
}

TEST(RecordTest, CopyRules) {
    const uint8_t wire[] = {0x01, 0x02, 0x00, 0x00, 0x00, 'a', 'b', 0, 0, 0xFF};
    LogCapture log;

    tagChecked checked;
    EXPECT_EQ(checked.ReadFromBuffer(wire, 5), 5u);
    // The braces make a copy: B sits unaligned at offset 1, and EXPECT_EQ would otherwise bind a
    // reference to it.
    EXPECT_EQ(uint32_t{checked.B}, 2u);
    EXPECT_EQ(checked.ReadFromBuffer(wire, 6), 0u);  // wrong size: zero and 0, silently
    EXPECT_EQ(checked.A, 0);
    EXPECT_EQ(uint32_t{checked.B}, 0u);
    EXPECT_EQ(log.Size(), 0u);

    tagUnchecked unchecked;
    EXPECT_EQ(unchecked.ReadFromBuffer(wire, 9), 9u);
    EXPECT_STREQ(unchecked.Tag, "ab");
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(unchecked.ReadFromBuffer(wire, 10), 9u);  // longer: first bytes taken, error logged
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Error in tagUnchecked : 01 02 00 00 00 61 62 00 00 FF  "), 1);
    // Three bytes reach only A and the low half of B. The result is still 9, the record's size, so
    // it doesn't tell how much was copied.
    tagUnchecked partial;
    partial.Tag[0] = 'z';
    EXPECT_EQ(partial.ReadFromBuffer(wire, 3), 9u);  // shorter: the rest stays as it was
    EXPECT_EQ(partial.Tag[0], 'z');
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Error in tagUnchecked : 01 02 00  "), 1);
}

TEST(RecordTest, HexDump) {
    const uint8_t b[] = {0x0A, 0xFF};
    EXPECT_EQ(HexDump(b, 2), "0A FF ");
    // A frame as large as the framing takes is named by its size past the first bytes.
    const std::vector<uint8_t> big(kMaxHexDumpBytes + 1, 0xAB);
    // One byte past the limit of 4096: each dumped byte takes three characters, and the suffix
    // names the full size.
    const std::string dump = HexDump(big.data(), big.size());
    EXPECT_EQ(dump.size(), 3 * kMaxHexDumpBytes + std::string("... (4097 bytes)").size());
    EXPECT_EQ(dump.substr(3 * kMaxHexDumpBytes), "... (4097 bytes)");
    // Exactly at the limit nothing is cut, so no suffix follows.
    EXPECT_EQ(HexDump(big.data(), kMaxHexDumpBytes).size(), 3 * kMaxHexDumpBytes);
    EXPECT_EQ(HexDump(b, 0), "");
}

}  // namespace
}  // namespace MMORPG
