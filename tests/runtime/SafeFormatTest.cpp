/*
 * Checks a printf-style formatter that knows the real type and number of its arguments.
 * Well-formed formats must give printf's result, integers are narrowed or reinterpreted as the
 * length modifier says, and malformed formats must give a defined text without reading past the
 * arguments.
 */
#include "runtime/SafeFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace MMORPG {
namespace {

TEST(SafeFormatTest, MatchesPrintfForWellFormedFormats) {
    EXPECT_EQ(SafeFormat("a=%d b=%s c=%0.2f", 7, "xy", 1.5), "a=7 b=xy c=1.50");
    EXPECT_EQ(SafeFormat("0x%x\t%d\t%s", 255, 3, std::string("m")), "0xff\t3\tm");
    EXPECT_EQ(SafeFormat("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042");
    EXPECT_EQ(SafeFormat("%.2s|%4s|%-4s|", "abcdef", "ab", "ab"), "ab|  ab|ab  |");
    // Each star takes its width from the arguments: 4 is the width for 1, then 3 the width for 2.
    EXPECT_EQ(SafeFormat("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
    EXPECT_EQ(SafeFormat("100%%"), "100%");
    EXPECT_EQ(SafeFormat("%lf %lld %I64d", 2.0, 5LL, int64_t{-9}), "2.000000 5 -9");
    EXPECT_EQ(SafeFormat("%c", 'A'), "A");
}

TEST(SafeFormatTest, IntegersFollowTheLengthModifierAsPrintfWould) {
    EXPECT_EQ(SafeFormat("%d", 0xFFFFFFFFu), "-1");
    EXPECT_EQ(SafeFormat("%u", -1), "4294967295");
    EXPECT_EQ(SafeFormat("%x", -1), "ffffffff");
    // The h modifier narrows to 16 bits, where 65535 is -1.
    EXPECT_EQ(SafeFormat("%hd", 65535), "-1");
    // 2 to the power of 40 needs the full 64 bits; cut to 32 it would print 0.
    EXPECT_EQ(SafeFormat("%llu", uint64_t{1} << 40), "1099511627776");
    // An int8_t is a character type in C++, but %d must print its number.
    EXPECT_EQ(SafeFormat("%d", static_cast<int8_t>(-3)), "-3");
}

TEST(SafeFormatTest, MalformedFormatsNeverReadBeyondTheArguments) {
    struct Case {
        std::string got;
        std::string want;
    };
    // A missing argument leaves a marker, a mismatched one is printed by its real type, %n writes
    // nothing, and a huge width is cut so that the result stops at 4096 characters.
    const Case cases[] = {
        {SafeFormat("%s"), "<missing>"},
        {SafeFormat("%d %d", 1), "1 <missing>"},
        {SafeFormat("%s", 12), "12"},
        {SafeFormat("%d", "text"), "text"},
        {SafeFormat("%f", 3), "3"},
        {SafeFormat("%s", static_cast<const char*>(nullptr)), "(null)"},
        {SafeFormat("%n", 1), ""},
        {SafeFormat("tail %"), "tail %"},
        {SafeFormat("%y", 1), "%y"},
        {SafeFormat("%999999999d", 1).size() == 4096 ? std::string("capped") : std::string("uncapped"), "capped"},
        {SafeFormat(nullptr), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace MMORPG
