/*
 * Tests a settings file with sections through real files in a temporary folder. Open reads one
 * section, the Define calls return the value in effect and add the default where a key is absent,
 * and the Write calls change values in memory. Nothing reaches the disk before Save, so several
 * tests read the file back with a second object or as plain text. A file that does not exist can
 * be opened and is created by Save, but one that exists and cannot be read must never be
 * overwritten.
 */
#include "runtime/KvConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "runtime/TempFolder.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

TEST(KvConfigTest, DefinesFillAFreshFolderWithEveryKeyAndTheFileReadsBack) {
    TempFolder dir;
    const std::string file = dir / "Config/Config.ini";
    {
        KvConfig cfg;
        // Neither the file nor its Config folder exists yet. Open accepts that, and Save has to
        // create both.
        ASSERT_TRUE(cfg.Open(file, "VornServer"));
        EXPECT_EQ(cfg.DefineInt("edtRunGatePort", 19000), 19000);
        EXPECT_FALSE(cfg.DefineBool("cbDebugModule", false));
        EXPECT_EQ(cfg.DefineString("edtSSIP", "127.0.0.1"), "127.0.0.1");
        ASSERT_TRUE(cfg.Save());
    }
    // The keys stand in the order they were defined, and a bool is stored as 0 or 1.
    EXPECT_EQ(TempFolder::Read(file), "[VornServer]\nedtRunGatePort = 19000\ncbDebugModule = 0\nedtSSIP = 127.0.0.1\n");

    KvConfig again;
    ASSERT_TRUE(again.Open(file, "VornServer"));
    // Each reader gets a default that differs from the stored value, so a match proves that the
    // value came from the file.
    EXPECT_EQ(again.ReadInt("edtRunGatePort", 1), 19000);
    EXPECT_FALSE(again.ReadBool("cbDebugModule", true));
    EXPECT_EQ(again.ReadString("edtSSIP", ""), "127.0.0.1");
}

TEST(KvConfigTest, SaveKeepsCommentsOtherSectionsUnknownKeysAndTheOperatorsValues) {
    TempFolder dir;
    const std::string file = dir / "VornRazozIdaziz.ini";
    TempFolder::Write(file,
                      "; route server settings\n"
                      "[Other]\n"
                      "a = 1\n"
                      "\n"
                      "[VornServer]\n"
                      "; the center gate\n"
                      "edtCenterGateServerIP = 10.1.2.3\n"
                      "LegacyKey = kept\n");
    KvConfig cfg;
    ASSERT_TRUE(cfg.Open(file, "VornServer"));
    // A value already in the file wins over the default given in the code, so a new default does
    // not undo an operator's setting.
    EXPECT_EQ(cfg.DefineString("edtCenterGateServerIP", "127.0.0.1"), "10.1.2.3");
    cfg.DefineString("edtMutexSign", "VoraVureve");
    ASSERT_TRUE(cfg.Save());

    const std::string text = TempFolder::Read(file);
    EXPECT_NE(text.find("; route server settings"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]\na = 1"), std::string::npos) << text;
    // The new key goes after the last key of its own section, and the comment stays directly above
    // the key it describes.
    EXPECT_NE(text.find("; the center gate\nedtCenterGateServerIP = 10.1.2.3\nLegacyKey = kept\n"
                        "edtMutexSign = VoraVureve\n"),
              std::string::npos)
        << text;

    const auto entries = cfg.Entries();
    // Only the opened section is listed, so "a" from [Other] is not among the three.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "edtCenterGateServerIP");
    EXPECT_EQ(entries[0].type, EKvType::Text);
    EXPECT_EQ(entries[0].defaultValue, "127.0.0.1");
    EXPECT_EQ(entries[1].key, "LegacyKey");
    // No Define call named this key, so its type stays unknown, though Save still keeps it.
    EXPECT_EQ(entries[1].type, EKvType::Unknown);
    EXPECT_EQ(entries[2].value, "VoraVureve");
}

TEST(KvConfigTest, ReadersFallBackToTheDefaultOnTextThatIsNotTheirType) {
    struct Case {
        const char* text;
        int32_t asInt;   // default 7
        bool asBool;     // default true
    };
    // A number must fill the whole text, apart from blanks around it, and fit in 32 bits:
    // 2147483648 is one too many and gives 7, not a wrapped value, and "12abc" is not read as 12.
    // As the bool default is true, the rows that expect false are the ones that show a word was
    // recognised.
    const Case cases[] = {
        {"42", 42, true},          {" -5 ", -5, true},         {"2147483647", 2147483647, true},
        {"2147483648", 7, true},   {"12abc", 7, true},         {"", 7, true},
        {"0", 0, false},           {"1", 1, true},             {"FALSE", 7, false},
        {"yes", 7, true},          {"Off", 7, false},          {"maybe", 7, true},
    };
    KvConfig cfg;
    TempFolder dir;
    ASSERT_TRUE(cfg.Open(dir / "x.ini", "S"));
    for (const auto& c : cases) {
        // The value can be read back at once from memory; this test never calls Save.
        cfg.WriteString("k", c.text);
        EXPECT_EQ(cfg.ReadInt("k", 7), c.asInt) << '"' << c.text << '"';
        EXPECT_EQ(cfg.ReadBool("k", true), c.asBool) << '"' << c.text << '"';
    }
    EXPECT_EQ(cfg.ReadInt("missing", 9), 9);
    EXPECT_EQ(cfg.ReadString("missing", "d"), "d");
    // The key still holds "maybe" from the last row, found here under a capital K.
    EXPECT_EQ(cfg.ReadString("K", "d"), "maybe") << "keys ignore letter case";
}

TEST(KvConfigTest, AWrittenValueStaysOneLineOfTheFile) {
    TempFolder dir;
    const std::string file = dir / "a.ini";
    KvConfig cfg;
    ASSERT_TRUE(cfg.Open(file, "VornServer"));
    // If the line break were kept, the second half would become a line of its own and set
    // edtSSPort to 1, against the 21888 written next.
    cfg.WriteString("edtSSIP", "1.2.3.4\r\nedtSSPort = 1");
    cfg.WriteInt("edtSSPort", 21888);
    cfg.WriteBool("btEnableWatch", true);
    ASSERT_TRUE(cfg.Save());

    KvConfig again;
    ASSERT_TRUE(again.Open(file, "VornServer"));
    // CR and LF are dropped without a blank in their place. The value itself contains " = ", so a
    // line is split only at its first equals sign.
    EXPECT_EQ(again.ReadString("edtSSIP", ""), "1.2.3.4edtSSPort = 1");
    EXPECT_EQ(again.ReadInt("edtSSPort", 0), 21888);
    EXPECT_TRUE(again.ReadBool("btEnableWatch", false));
}

TEST(KvConfigTest, AnUnreadableFileIsNeverReplacedByDefaults) {
    TempFolder dir;
    const std::string file = dir / "Config.ini";
    fs::create_directories(file);  // a folder where the file should be: open works, read fails
    LogCapture cap;
    KvConfig cfg;
    EXPECT_FALSE(cfg.Open(file, "VornServer"));
    // After a failed Open the caller still gets usable defaults, but Save refuses, so they cannot
    // replace a file whose contents were never seen.
    EXPECT_EQ(cfg.DefineInt("edtRunGatePort", 19000), 19000);
    EXPECT_FALSE(cfg.Save());
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "KvConfig::Save"));
}

TEST(KvConfigTest, SaveReplacesTheFileInOneStepKeepingModeAndLink) {
    TempFolder dir;
    const std::string real = dir / "real.ini";
    const std::string link = dir / "link.ini";
    TempFolder::Write(real, "[S]\nk = 1\n");
    ::chmod(real.c_str(), 0640);
    // The settings are opened through this link. Renaming a new file onto the link's own path
    // would turn it into a plain file and leave real.ini at its old value, so Save has to follow
    // the link first.
    fs::create_symlink(real, link);

    KvConfig cfg;
    ASSERT_TRUE(cfg.Open(link, "S"));
    cfg.WriteInt("k", 2);
    ASSERT_TRUE(cfg.Save());

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TempFolder::Read(real), "[S]\nk = 2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // A new file does not inherit the mode of the one it replaces, so 0640 has to be carried over,
    // or settings closed to other users could become readable.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    // The two entries are real.ini and the link; a third would be a leftover from the replacing
    // step.
    EXPECT_EQ(files, 2) << "no temporary file is left behind";
}

TEST(KvConfigTest, ASaveThatCannotWriteFailsAndLogs) {
    TempFolder dir;
    TempFolder::Write(dir.Path() / "blocker", "not a folder");
    LogCapture cap;
    KvConfig cfg;
    // Open succeeds because there is nothing to read at that path. The regular file standing in
    // for the folder matters only when Save tries to write.
    ASSERT_TRUE(cfg.Open(dir / "blocker/Config.ini", "S"));
    cfg.DefineInt("k", 1);
    EXPECT_FALSE(cfg.Save());
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "KvConfig::Save"));
    EXPECT_EQ(TempFolder::Read(dir.Path() / "blocker"), "not a folder");
}

}  // namespace
}  // namespace MMORPG
