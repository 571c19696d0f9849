// The data server log record on the wire, and the date-time value it carries.
#include "records/tagDBServerLogRec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/DateTimeValue.h"

namespace MMORPG {
namespace {

// Each int is cut to one byte, so values must lie in 0 to 255; numbers and character literals can
// be mixed.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

// Copies the double in the host's byte order, which matches the little-endian record on a
// little-endian machine.
std::vector<uint8_t> DoubleBytes(double v) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &v, 8);
    return out;
}

TEST(DBServerLogRecTest, EncodesTheFieldsPackedLittleEndianWithTheTextAndATrailingZero) {
    tagDBServerLogRec rec;
    // The bytes within each multi-byte number differ, so a swapped byte order or a shifted field
    // changes the result.
    rec.LogType = 0x0176;
    rec.LogTime = 45351.75;
    rec.MapID = 0x0203;
    rec.PlayerID = 0x04050607;
    rec.Value1 = 0x08090A0B;
    rec.Value2 = 75;
    rec.Msg = "ab";
    const auto buffer = rec.GetBuffer();
    // The leading 35 comes from no field set above; GetBuffer puts it in front.
    std::vector<uint8_t> expected = Bytes({35, 0x76, 0x01});
    const auto time = DoubleBytes(45351.75);
    expected.insert(expected.end(), time.begin(), time.end());
    // Two bytes of map, three four-byte numbers, the text length 2, the text and its zero make 19;
    // with the 3 + 8 before them that is 30. The length does not count the trailing zero.
    const auto rest = Bytes({0x03, 0x02, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08, 75, 0, 0, 0, 2, 0, 'a', 'b', 0});
    expected.insert(expected.end(), rest.begin(), rest.end());
    ASSERT_EQ(rec.GetRecordLength(), 30u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), expected);

    tagDBServerLogRec back;
    // The return value is the number of bytes consumed, trailing zero included.
    EXPECT_EQ(back.ReadFromBuffer(expected.data(), expected.size()), expected.size());
    EXPECT_EQ(back.LogTime, 45351.75);
    EXPECT_EQ(back.Msg, "ab");
    EXPECT_EQ(back.Value2, 75u);
}

TEST(DateTimeValueTest, CountsDaysFromTheEndOf1899WithTheTimeOfDayAsFraction) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
        double value;
    };
    // Day 0 is 30 December 1899, so noon on 1 January 1900 is 2.5, and 18:00 is 0.75 of a day. 29
    // February and 1 March 2024 must lie one day apart, and the last case carries milliseconds
    // into the fraction.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},       {1900, 1, 1, 12, 0, 0, 0, 2.5},
        {2000, 1, 1, 0, 0, 0, 0, 36526.0},      {2024, 2, 29, 18, 0, 0, 0, 45351.75},
        {2024, 3, 1, 0, 0, 0, 0, 45352.0},      {2023, 12, 31, 23, 59, 59, 500, 45291.0 + 86399.5 / 86400.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DateTimeValue(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.value) << c.y << "-" << c.mo << "-" << c.d;
}

TEST(DateTimeValueTest, NowIsTheLocalClock) {
    // The clock LocalDateTimeNow reads: time() may read a coarser one that
    // still shows the last second just after the precise clock turned over.
    const auto seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const std::time_t before = seconds();
    const double now = LocalDateTimeNow();
    const std::time_t after = seconds();
    std::tm a{}, b{};
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    EXPECT_GE(now, DateTimeValue(a));
    // The second reading has lost its fraction, so the value may lie almost a second beyond it;
    // 1/86400 of a day allows for that.
    EXPECT_LT(now, DateTimeValue(b) + 1.0 / 86400.0);
}

}  // namespace
}  // namespace MMORPG
