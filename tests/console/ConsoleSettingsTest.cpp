/*
 * Checks the tables of settings keys and the two ini files that start-up reads and completes.
 * Tests that need a certain file put it in the temporary folder before Create or FormCreate, then
 * look at the readers and at the text on disk. ExpectEveryDefault opens a file through its own
 * settings object, so it sees what was saved, not what the frame holds in memory.
 */
#include "console/ConsoleSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "console/ConsoleFixture.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Every key of `defs` holds its default in `file` (read by a fresh settings object).
void ExpectEveryDefault(const std::string& file, std::span<const SettingDef> defs) {
    auto config = CreateConfig();
    ASSERT_TRUE(config->Open(file, "VornServer"));
    // The count catches entries the table does not know; the loop below catches those that are
    // missing.
    EXPECT_EQ(config->Entries().size(), defs.size()) << file;
    for (const SettingDef& d : defs) {
        const std::string key(d.key);
        SCOPED_TRACE(key);
        ASSERT_TRUE(config->HasKey(key));
        switch (d.type) {
            // The fallback passed in differs from the expected value, here and for the other
            // types, so a key that can't be read does not pass. A port of 19000 is read with
            // fallback 19001.
            case EKvType::Bool: EXPECT_EQ(config->ReadBool(key, d.number == 0), d.number != 0); break;
            case EKvType::Int: EXPECT_EQ(config->ReadInt(key, d.number + 1), d.number); break;
            case EKvType::Text: EXPECT_EQ(config->ReadString(key, "?"), d.text); break;
            case EKvType::Unknown: ADD_FAILURE(); break;
        }
    }
}

TEST(ConsoleSettingsTables, KeysAreUniqueAcrossBothFiles) {
    // One set for both tables, so a key that stands in each of them is caught as well.
    std::set<std::string_view> keys;
    for (const SettingDef& d : kServerIniSettings) EXPECT_TRUE(keys.insert(d.key).second) << d.key;
    for (const SettingDef& d : kConfigIniSettings) EXPECT_TRUE(keys.insert(d.key).second) << d.key;
    EXPECT_EQ(keys.size(), 28u);  // the 26 of the console, the status link's switch and the unsent-bytes cap
}

using ConsoleSettingsTest = ConsoleFixture;

TEST_F(ConsoleSettingsTest, FreshFolderGetsBothFilesWithEveryKeyAndDefault) {
    Create();
    ExpectEveryDefault(Dir() + "VornRazozIdaziz.ini", kServerIniSettings);
    ExpectEveryDefault(Dir() + "Config/Config.ini", kConfigIniSettings);
}

TEST_F(ConsoleSettingsTest, OperatorValuesAndCommentsSurviveStartUp) {
    TempFolder::Write(m_Folder.Path() / "Config/Config.ini",
                      "; tuned for the test line\n[VornServer]\nedtRunGatePort=29000\ncbDebugModule=1\n");
    TBalanceServerMainFrm& f = Create();
    EXPECT_EQ(f.Settings().Int("edtRunGatePort"), 29000);
    EXPECT_TRUE(f.Settings().Bool("cbDebugModule"));
    // Not in the file written above, so it reads as the table's default.
    EXPECT_EQ(f.Settings().Int("edt_MapPort"), 19001);

    const std::string text = TempFolder::Read(m_Folder.Path() / "Config/Config.ini");
    EXPECT_NE(text.find("; tuned for the test line"), std::string::npos);
    EXPECT_NE(text.find("edtRunGatePort"), std::string::npos);
    // This key was not written either; finding it shows that start-up adds missing keys to an
    // existing file.
    EXPECT_NE(text.find("edtSSPort"), std::string::npos);
}

TEST_F(ConsoleSettingsTest, ReadersFallBackToTheTableDefaultForANonNumber) {
    TBalanceServerMainFrm& f = Create();
    f.Settings().Config().WriteString("edtMaxClientCount", "many");
    f.Settings().Config().WriteString("btEnableWatch", "perhaps");
    EXPECT_EQ(f.Settings().Int("edtMaxClientCount"), 1500);
    EXPECT_FALSE(f.Settings().Bool("btEnableWatch"));
    // A key left alone still reads as before.
    EXPECT_EQ(f.Settings().Text("edtCenterGateServerIP"), "127.0.0.1");
}

TEST_F(ConsoleSettingsTest, UnreadableSettingsFileEndsStartUpAndStaysUntouched) {
    // A folder where the file should be: it exists but cannot be read as one.
    std::filesystem::create_directories(m_Folder.Path() / "Config/Config.ini");
    LogCapture cap;
    // Make leaves FormCreate to the test, which needs its result.
    TBalanceServerMainFrm& f = Make();
    EXPECT_FALSE(f.FormCreate({}));
    EXPECT_TRUE(std::filesystem::is_directory(m_Folder.Path() / "Config/Config.ini"));
    // The other file is not created either: start-up stops before it writes anything.
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() / "VornRazozIdaziz.ini"));
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "Can't read the settings files"));
    EXPECT_TRUE(service.starts.empty());
}

}  // namespace
}  // namespace MMORPG
