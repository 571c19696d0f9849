/*
 * Checks a panel of lamps fed by the counters of a LogObject, and the tick list that sets the same
 * log's level filter. Build creates the lights and Refresh copies the counters into their texts
 * and colours, so a new message shows only after the next Refresh. The filter list works in the
 * other direction: each accepted change writes a complete bit mask to the log.
 */
#include "runtime/LogLights.h"

#include <gtest/gtest.h>

#include "runtime/LogFilterList.h"

namespace MMORPG {
namespace {

const RGB kGrey{170, 170, 170};

TEST(LogLightsTest, BuildLaysOutSevenUnlitLightsFromDebugToFatal) {
    LogObject log;
    log.Info("not shown");  // levels below Debug have no light
    LogLights lights(log);
    lights.Build();
    lights.Refresh();
    const auto& all = lights.Lights();
    ASSERT_EQ(all.size(), 7u);
    const char* names[] = {"Debug", "PyWarn", " Warn", "Design", "PyErr", "Error", "Fatal"};
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        // Lights are 38 apart, starting at 2. The last one starts at 2 + 38 * 6 = 230 and its name
        // box ends at 268, the panel width. The lamp is 33 wide, which leaves a gap of 5.
        const int x = 2 + 38 * static_cast<int>(i);
        // Light i shows level 2 + i, so Debug is 2 and Fatal is 8.
        EXPECT_EQ(all[i].level, static_cast<ELogLevel>(2 + i));
        EXPECT_EQ(all[i].text, "0");
        EXPECT_EQ(all[i].background, kGrey);
        EXPECT_EQ(all[i].lamp, (LogRect{x, 2, 33, 22}));
        EXPECT_EQ(all[i].nameBox, (LogRect{x, 24, 38, 8}));
        EXPECT_EQ(all[i].name, names[i]);
        EXPECT_EQ(all[i].nameColour, LogLevelColour(all[i].level));
    }
    EXPECT_EQ(lights.Panel().width, 268);
    EXPECT_EQ(lights.Panel().height, 40);
    EXPECT_EQ(lights.Panel().colour, (RGB{240, 240, 240}));
    EXPECT_TRUE(lights.Panel().caption.empty());
    EXPECT_EQ(lights.StatusColour(), LogLights::kStatusIdle);
    EXPECT_EQ(lights.FatalLabel(), "FatalErrorCnt : 0");
    EXPECT_EQ(lights.LogFailLabel(), "LogFatalError : 0");
}

TEST(LogLightsTest, RefreshLightsLevelsWithMessagesAndTurnsTheStatusLight) {
    LogObject log;
    LogLights lights(log);
    lights.Build();
    log.Warn("w");
    lights.Refresh();
    EXPECT_EQ(lights.Light(ELogLevel::Warn)->text, "1");
    EXPECT_EQ(lights.Light(ELogLevel::Warn)->background, (RGB{0, 255, 255}));
    EXPECT_EQ(lights.StatusColour(), LogLights::kStatusIdle) << "a warning is no failure";

    log.Error("e");
    EXPECT_EQ(lights.Light(ELogLevel::Error)->text, "0") << "nothing changes before the refresh";
    lights.Refresh();
    EXPECT_EQ(lights.Light(ELogLevel::Error)->text, "1");
    EXPECT_EQ(lights.Light(ELogLevel::Error)->background, (RGB{255, 69, 0}));
    // Each light follows its own level: the error leaves the Fatal lamp grey, yet it is enough to
    // turn the status light.
    EXPECT_EQ(lights.Light(ELogLevel::Fatal)->background, kGrey);
    EXPECT_EQ(lights.StatusColour(), LogLights::kStatusHot);
    EXPECT_EQ(lights.FatalLabel(), "FatalErrorCnt : 0");
}

TEST(LogLightsTest, FatalLabelShowsTheTimeOfTheLastFatal) {
    LogObject log;
    LogLights lights(log);
    lights.Build();
    log.Fatal("f");
    log.Fatal("f");
    lights.Refresh();
    EXPECT_EQ(lights.FatalLabel(), "FatalErrorCnt : 2, ErrorTime : " + log.GetLastFatalTimeText());
    // The time varies, so only the length is compared with a sample; this also proves that the
    // time text is not empty.
    EXPECT_EQ(lights.FatalLabel().size(), std::string("FatalErrorCnt : 2, ErrorTime : 12:34:56").size());
    EXPECT_EQ(lights.Light(ELogLevel::Fatal)->text, "2");
    EXPECT_EQ(lights.StatusColour(), LogLights::kStatusHot);
}

TEST(LogLightsTest, RefreshBeforeBuildIsHarmless) {
    LogObject log;
    log.Error("e");
    LogLights lights(log);
    // The status colour comes from the log's counters and needs no Build. The lights do, so
    // Light() returns null here and callers must allow for that.
    lights.Refresh();
    EXPECT_TRUE(lights.Lights().empty());
    EXPECT_EQ(lights.Light(ELogLevel::Error), nullptr);
    EXPECT_EQ(lights.StatusColour(), LogLights::kStatusHot);
}

TEST(LogFilterListTest, StartsAllTickedWithoutSendingAndSendsEachChange) {
    LogObject log;
    // Zero differs from the list's own starting mask, so a mask sent by the constructor would be
    // noticed.
    log.SetLevelFilter(0);
    LogFilterList filter(log);
    EXPECT_EQ(filter.kItems[0], "Debug Log");
    EXPECT_EQ(filter.kItems[4], "Fatal Log");
    // Item i owns bit i + 1. Five ticked items fill bits 1 to 5, which is 0x3E; bit 0 stays clear.
    EXPECT_EQ(filter.Bits(), 0x3E);
    EXPECT_EQ(log.GetLevelFilter(), 0) << "nothing sent at start-up";

    EXPECT_TRUE(filter.SetTicked(0, false));  // Debug Log off
    // Item 0 is bit 1, so 0x3E loses 0x02. Item 3 is bit 4, so 0x3C then loses 0x10 and gives
    // 0x2C.
    EXPECT_EQ(log.GetLevelFilter(), 0x3C);
    EXPECT_TRUE(filter.SetTicked(3, false));  // Error log off
    EXPECT_EQ(log.GetLevelFilter(), 0x2C);
    EXPECT_FALSE(filter.IsTicked(3));
    EXPECT_TRUE(filter.SetTicked(0, true));
    EXPECT_EQ(log.GetLevelFilter(), 0x2E);
    // Valid items are 0 to 4. Any other index is refused and leaves the mask as it was.
    EXPECT_FALSE(filter.SetTicked(5, false));
    EXPECT_FALSE(filter.SetTicked(-1, false));
    EXPECT_EQ(log.GetLevelFilter(), 0x2E);
}

}  // namespace
}  // namespace MMORPG
