// The start-up checks, the text cleaner, the host addresses and the player debug dump.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CleanText.h"
#include "runtime/DebugPlayerData.h"
#include "runtime/LocalAddress.h"
#include "runtime/StartupChecks.h"
#include "runtime/TempFolder.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// The check adds 48 hours to the uptime and reads the sum as a signed 32-bit number; zero or less
// gives the warning. An uptime near the top of the unsigned range wraps to a small positive sum
// and is silent again.
TEST(StartupChecksTest, UptimeWarningStartsWhereUptimePlus48HoursLeavesTheSigned32BitRange) {
    struct Case {
        uint32_t uptimeMs;
        bool warns;
        const char* days;
    };
    // 48 hours are 172800000 ms, so the edge is 1974683648 ms. That is about 22.86 days and is
    // shown rounded as 23; the later cases, at about 47.7 days, show 48.
    const uint32_t edge = 2147483648u - 172800000u;
    const Case cases[] = {
        {0, false, nullptr},
        {edge - 1, false, nullptr},
        {edge, true, "23"},
        {4294967295u - 172800000u, true, "48"},      // the sum is -1
        {4294967295u - 172800000u + 1, true, "48"},  // the sum wrapped to 0: not above it
        {4294967295u - 172800000u + 2, false, nullptr},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that the count of warnings starts from zero.
        LogCapture cap;
        // The check only warns: it returns true even when the uptime is in the warning range.
        EXPECT_TRUE(ServerRunTimeCheck(c.uptimeMs));
        EXPECT_TRUE(cap.Contains(ELogLevel::Info, "ServerRunTimeCheck()"));
        // The four warnings are the general limit and the days already run in English, simplified
        // and traditional Chinese.
        EXPECT_EQ(cap.Count(ELogLevel::Warn), c.warns ? 4 : 0) << c.uptimeMs;
        if (c.warns) {
            EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "---Vorn Server Max RunTime = 24 Days---!"));
            const std::string line =
                std::string("Server Already Run ") + c.days + " Days, Need To Restart Windows To Run Safely!";
            EXPECT_TRUE(cap.Contains(ELogLevel::Warn, line)) << c.uptimeMs;
            EXPECT_TRUE(cap.Contains(ELogLevel::Warn, std::string("服务器已经运行了 ") + c.days + " 天"));
            EXPECT_TRUE(cap.Contains(ELogLevel::Warn, std::string("服務器已經運行了 ") + c.days + " 天"));
        }
    }
}

TEST(StartupChecksTest, DepCheckPassesOnThisPlatformAfterTheUptimeCheck) {
    LogCapture cap;
    EXPECT_TRUE(DEPCheck());
    const auto entries = cap.Entries();
    // Only a lower bound, because a host that has been up for weeks adds its uptime warnings.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "DEPCheck()");
    EXPECT_EQ(entries[1].text, "ServerRunTimeCheck()");
    EXPECT_TRUE(ReadHostUptimeMs().has_value());
}

TEST(CleanTextTest, DropsLineBreaksTabsAndPercentSigns) {
    EXPECT_EQ(CleanText("50%\r\n"), "50");
    // Each percent sign goes by itself and the letters after it stay, so "%s" leaves "s" and "%%d"
    // leaves "d".
    EXPECT_EQ(CleanText("a\tb%sc%%d"), "abscd");
    // The bytes of multi-byte UTF-8 characters must pass through whole.
    EXPECT_EQ(CleanText("名字"), "名字");
    EXPECT_EQ(CleanText(""), "");
}

TEST(LocalAddressTest, AnIndexOutsideTheListIsLoggedAndLeavesTheCacheEmpty) {
    LogCapture cap;
    LocalIPCache cache;
    const std::vector<std::string> two = {"10.0.0.5", "192.168.1.9"};
    // A failed pick returns an empty string and is not cached, so the valid index further down can
    // still fill the cache.
    EXPECT_EQ(cache.Get(5, two), "");
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "..\\ShareDefine\\ServerCommon : 457 Error:DefIndex:5, Count:2"));
    EXPECT_EQ(cache.Get(-1, two), "");
    EXPECT_EQ(cache.Get(0, two), "10.0.0.5");
    EXPECT_EQ(cache.Get(1, two), "10.0.0.5") << "the first pick is kept";
    // Once filled, the cache no longer looks at the list, not even at an empty one.
    EXPECT_EQ(cache.Get(0, {}), "10.0.0.5");
}

TEST(LocalAddressTest, TheHostHasAnIPv4AddressAndTheMacOfItsAdapter) {
    const auto addresses = ListLocalIPv4();
    ASSERT_FALSE(addresses.empty());
    for (const auto& a : addresses) {
        in_addr parsed{};
        // inet_pton returns 1 only for a well-formed dotted address.
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    }
    EXPECT_EQ(GetLocalIP(0), addresses.front());

    const std::string mac = GetLocalMacAddress();
    // Six pairs of hex digits and five dashes make 17 characters.
    ASSERT_EQ(mac.size(), 17u) << mac;
    // The kernel's own account of every adapter's address, in its lower-case form.
    bool found = false;
    // Each entry is one network adapter. Its address has colons, lower-case letters and a final
    // newline, and is brought into the form of GetLocalMacAddress before comparing.
    for (const auto& dev : fs::directory_iterator("/sys/class/net")) {
        std::string text = TempFolder::Read(dev.path() / "address");
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        std::replace(text.begin(), text.end(), ':', '-');
        // toupper needs a value that fits unsigned char; a plain char could be negative.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        if (text == mac) {
            found = true;
            // The loop goes on after a match, since several adapters may share one address, and
            // each of them must report it.
            EXPECT_EQ(GetInterfaceMacAddress(dev.path().filename().string()), mac);
        }
    }
    EXPECT_TRUE(found) << mac;
    // The mix of small values and letters shows the zero padding and the upper-case digits.
    const uint8_t bytes[6] = {0x00, 0x1a, 0x2B, 0xc3, 0xD4, 0xff};
    EXPECT_EQ(FormatMacAddress(bytes), "00-1A-2B-C3-D4-FF");
}

class DebugPlayerDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is shared by the whole process, so the old one is saved before it is replaced
        // and put back in TearDown.
        m_OldRoot = GetServerDebugRoot();
        SetServerDebugRoot(m_Dir / "ServerDebug/");
    }
    void TearDown() override {
        // The switch is global too. Left on, it would break the test that expects no output while
        // it is off.
        SetDebugModule(false);
        SetServerDebugRoot(m_OldRoot);
    }
    // Each key has its own file, named by its number; a negative key keeps its sign, as in -1.txt.
    fs::path File(int key) const { return m_Dir.Path() / "ServerDebug/PlayerDebug" / (std::to_string(key) + ".txt"); }

    TempFolder m_Dir;
    std::string m_OldRoot;
};

TEST_F(DebugPlayerDataTest, NothingIsWrittenWhileTheDebugSwitchIsOff) {
    const uint8_t bytes[] = {1, 2};
    WriteDebugPlayerData(7, "Router mgPlayerRemap", bytes, sizeof bytes);
    // With the switch off not even the folder may appear.
    EXPECT_FALSE(fs::exists(m_Dir.Path() / "ServerDebug"));
}

TEST_F(DebugPlayerDataTest, EachCallAppendsTheTextLineAndTheBytesInHex) {
    SetDebugModule(true);
    const uint8_t bytes[] = {0x00, 0xAB, 0x0f, 0xFF};
    WriteDebugPlayerData(1234, "Router mgPlayerRemap", bytes, sizeof bytes);
    WriteDebugPlayerData(1234, "second", nullptr, 0);
    const std::string text = TempFolder::Read(File(1234));
    // "hh:mm:ss text\nHEX \n" twice
    ASSERT_GT(text.size(), 9u);
    EXPECT_EQ(text[2], ':');
    // The time fills indexes 0 to 7. The 22 characters after it are a space, the 20 of the text
    // and a newline.
    EXPECT_EQ(text.substr(8, 22), " Router mgPlayerRemap\n");
    EXPECT_NE(text.find("\n00 AB 0F FF \n"), std::string::npos) << text;
    // Without bytes the hex line is still written but empty, hence two newlines in a row.
    EXPECT_NE(text.find(" second\n\n"), std::string::npos) << text;
}

TEST_F(DebugPlayerDataTest, WritersOnManyThreadsKeepTheirLinePairsTogether) {
    SetDebugModule(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const uint8_t b = static_cast<uint8_t>(t);
            // All threads use the key -1 and so append to the same file, which is what could tear
            // the pairs apart.
            for (int i = 0; i < 50; ++i) WriteDebugPlayerData(-1, "t" + std::to_string(t), &b, 1);
        });
    for (auto& th : threads) th.join();
    const std::string text = TempFolder::Read(File(-1));
    int pairs = 0;
    for (size_t pos = 0; (pos = text.find(" t", pos)) != std::string::npos; ++pos) {
        const char t = text[pos + 2];
        // After " t" and the thread's digit come exactly five characters: a newline, the byte as
        // two digits, a space and a newline. Thread 2 gives "\n02 \n". Another writer's text in
        // between would break this.
        EXPECT_EQ(text.substr(pos + 3, 5), std::string("\n0") + t + " \n") << "pair broken at " << pos;
        ++pairs;
    }
    // 4 threads * 50 calls; a lost pair would lower the count.
    EXPECT_EQ(pairs, 200);
}

TEST_F(DebugPlayerDataTest, AFolderThatCannotBeMadeIsLoggedAsError) {
    SetDebugModule(true);
    // A plain file stands where a parent folder is needed, so creating the folder fails even for
    // root.
    TempFolder::Write(m_Dir.Path() / "blocker", "x");
    SetServerDebugRoot(m_Dir / "blocker/");
    LogCapture cap;
    const uint8_t b = 1;
    WriteDebugPlayerData(1, "x", &b, 1);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "WriteDebugPlayerData : "));
}

}  // namespace
}  // namespace MMORPG
