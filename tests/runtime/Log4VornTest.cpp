/*
 * Checks the tagged log front end and the removal of old log files. Log lines are caught by a
 * LogCapture created before the calls, and are expected as two tab-separated numbers, the first in
 * hex, followed by the message. The removal tests fill a private folder with files whose
 * modification times are shifted, run DeleteOldLogFiles on it and look at what is left.
 */
#include "runtime/Log4Vorn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "runtime/DeleteOldLogFiles.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

TEST(Log4VornTest, TagsTheLineAndKeepsPercentSignsAsWritten) {
    LogCapture cap;
    Log4Vorn& log = Log4Vorn::Instance();
    log.LogWarn(0, 0, "load 100%% of %d", 7);
    // The argument itself contains conversions. They must come out unchanged, which fails if the
    // finished text is ever used as a format again.
    log.LogInfo(255, 3, "arg %s then %d", "50% %d %s", 9);
    // The first tag is printed as unsigned 32-bit hex, so -1 becomes 0xffffffff, while the second
    // keeps its sign.
    log.LogError(-1, -2, "failed");
    const auto entries = cap.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, ELogLevel::Warn);
    EXPECT_EQ(entries[0].text, "0x0\t0\tload 100% of 7");
    EXPECT_EQ(entries[1].level, ELogLevel::Info);
    EXPECT_EQ(entries[1].text, "0xff\t3\targ 50% %d %s then 9");
    EXPECT_EQ(entries[2].level, ELogLevel::Error);
    EXPECT_EQ(entries[2].text, "0xffffffff\t-2\tfailed");
}

TEST(Log4VornTest, EmptyFormatWritesNothing) {
    LogCapture cap;
    Log4Vorn::Instance().LogError(1, 2, "");
    Log4Vorn::Instance().LogError(1, 2, nullptr);
    // Not even the two tags may be written when there is no message.
    EXPECT_EQ(cap.Size(), 0u);
}

class DeleteOldLogFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid separates parallel runs; the folder is emptied first in case an earlier run with
        // the same pid left files behind.
        m_Dir = fs::temp_directory_path() / ("rs_oldlogs_" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // A file (or folder) last modified `age` ago.
    fs::path Make(const std::string& name, std::chrono::hours age, bool folder = false) {
        const fs::path p = m_Dir / name;
        if (folder)
            fs::create_directory(p);
        else
            std::ofstream(p) << "x";
        // Set last, because writing the content would move the time back to now. A negative age
        // gives a time in the future.
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
        return p;
    }

    fs::path m_Dir;
};

TEST_F(DeleteOldLogFilesTest, DeletesOnlyLogFilesOlderThanSevenWholeDays) {
    using std::chrono::hours;
    // Age counts in whole days and must exceed seven: 7 days and 1 hour is still 7 and stays, 8
    // days and 1 hour is 8 and goes. The spare hour keeps the result independent of how long the
    // test takes.
    const fs::path sevenDays = Make("seven.log", hours(7 * 24 + 1));
    const fs::path eightDays = Make("eight.log", hours(8 * 24 + 1));
    const fs::path ancient = Make("Info.3.log", hours(90 * 24));
    const fs::path fresh = Make("fresh.log", hours(0));
    const fs::path future = Make("future.log", hours(-30 * 24));
    const fs::path text = Make("old.txt", hours(30 * 24));
    const fs::path folder = Make("folder.log", hours(30 * 24), true);
    // Its name and age would qualify, so its survival shows that subfolders are not searched.
    const fs::path nested = m_Dir / "folder.log" / "inner.log";
    std::ofstream(nested) << "x";
    fs::last_write_time(nested, fs::file_time_type::clock::now() - hours(30 * 24));

    EXPECT_EQ(DeleteOldLogFiles(m_Dir.string()), 2);
    EXPECT_FALSE(fs::exists(eightDays));
    EXPECT_FALSE(fs::exists(ancient));
    for (const fs::path& kept : {sevenDays, fresh, future, text, folder, nested}) EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST_F(DeleteOldLogFilesTest, MissingFolderDeletesNothing) {
    EXPECT_EQ(DeleteOldLogFiles((m_Dir / "absent").string()), 0);
    EXPECT_EQ(DeleteOldLogFiles(""), 0);
}

}  // namespace
}  // namespace MMORPG
