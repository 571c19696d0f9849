// The logic of the two companion programs, and the built programs themselves.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/ChildProcess.h"
#include "runtime/CompanionPrograms.h"
#include "runtime/EnvInfoReport.h"
#include "runtime/FileIntegrity.h"
#include "runtime/Sha256.h"
#include "runtime/TempFolder.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The built companion programs sit beside this test program (build/bin).
std::string BuiltTool(const char* name) {
    // The name is appended without a separator, so ExecutableDir() has to end in a slash. A
    // missing tool is recorded as a failure but the path is still returned, and the caller's own
    // checks run on.
    const std::string path = ExecutableDir() + name;
    EXPECT_TRUE(fs::exists(path)) << path << " is missing: build all targets (the companion programs too)";
    return path;
}

TEST(EnvInfoDumpTest, TakesBothArgumentsInAnyOrderAndNothingElse) {
    const auto ok = ParseEnvInfoArgs({"/lfp:/l/EnvInfo.log", "/ep:/x/routeserver"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->exePath, "/x/routeserver");
    EXPECT_EQ(ok->logFile, "/l/EnvInfo.log");
    // Both arguments are required, each needs a value after its colon, and an unknown third one
    // spoils an otherwise good pair.
    EXPECT_FALSE(ParseEnvInfoArgs({"/ep:/x"}));
    EXPECT_FALSE(ParseEnvInfoArgs({"/ep:/x", "/lfp:"}));
    EXPECT_FALSE(ParseEnvInfoArgs({"/ep:/x", "/lfp:/l", "-v"}));
    EXPECT_FALSE(ParseEnvInfoArgs({}));
}

TEST(EnvInfoDumpTest, ListsTheLibrariesThisProgramIsLinkedWithWhereTheLinkerFindsThem) {
    std::string error;
    // This test program serves as the sample ELF file, so the test needs it to be linked
    // dynamically with both libraries named below.
    const auto info = ReadElfLinkInfo(ExecutablePath(), error);
    ASSERT_TRUE(info) << error;
    EXPECT_NE(info->machine, EM_NONE);
    for (const char* lib : {"libc.so.6", "libstdc++.so.6"}) {
        // An absent name stops the test here, before the lookup of a library the program does not
        // use.
        ASSERT_NE(std::find(info->needed.begin(), info->needed.end(), lib), info->needed.end()) << lib;
        const std::string path = ResolveSharedLibrary(lib, info->runPaths, info->machine);
        EXPECT_TRUE(fs::exists(path)) << lib << " => " << path;
        // The name of the resolved file must be the one asked for, so a link such as libc.so.6 is
        // reported as it is and not as the file it may point to.
        EXPECT_EQ(fs::path(path).filename(), lib);
    }
    // A library of another machine is not the one the linker would take.
    EXPECT_EQ(ResolveSharedLibrary("libc.so.6", {}, EM_NONE), "");

    TempFolder dir;
    // A script can be read but is not ELF, so its exact error text is checked. For the missing
    // file only the failure counts.
    TempFolder::Write(dir.Path() / "script", "#!/bin/sh\n");
    EXPECT_FALSE(ReadElfLinkInfo(dir / "script", error));
    EXPECT_EQ(error, "not a 64-bit ELF file");
    EXPECT_FALSE(ReadElfLinkInfo(dir / "missing", error));
}

TEST(EnvInfoDumpTest, TheReportCoversHostSystemHardwareAndTheExecutable) {
    TempFolder dir;
    // ServerLog does not exist yet, so the tool has to create the folder of its log file.
    const std::string log = dir / "ServerLog/EnvInfo.log";
    const std::string exe = "/bin/sh";  // small, and linked with the C library
    EXPECT_EQ(RunEnvInfoDumpTool({"/ep:" + exe, "/lfp:" + log}), 0);
    const std::string text = TempFolder::Read(log);
    // The parts that hold a line break tie a section heading to the first entry below it, so an
    // empty or reordered section would not match.
    for (const char* part : {"[Host]\nName: ", "[OS]\nKernel: Linux ", "Distribution: ", "[CPU]\nModel: ",
                             "Logical CPUs: ", "[Memory]\nMemTotal: ", "[Disk]\nExecutable folder ",
                             "[Executable]\nPath: ", "[Libraries]\n", "libc.so.6 => /"})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    // The expected hash is worked out on the spot because /bin/sh differs from one system to the
    // next.
    EXPECT_TRUE(Has(text, "SHA-256: " + *Sha256::HexOfFile(exe)));

    // An unreadable executable is still reported, but the check fails; bad
    // arguments and an unwritable log fail without a report.
    EXPECT_EQ(RunEnvInfoDumpTool({"/ep:" + (dir / "nothing"), "/lfp:" + log}), 3);
    EXPECT_TRUE(Has(TempFolder::Read(log), "Cannot be read"));
    EXPECT_EQ(RunEnvInfoDumpTool({"/ep:x"}), 1);
    // With a regular file where the log's folder should be, the log cannot be opened. Code 2 keeps
    // this apart from bad arguments, 1, and an unreadable executable, 3.
    TempFolder::Write(dir.Path() / "file", "x");
    EXPECT_EQ(RunEnvInfoDumpTool({"/ep:" + exe, "/lfp:" + (dir / "file/EnvInfo.log")}), 2);
}

TEST(EnvInfoDumpTest, TheServerRunsTheBuiltDumpAtStartUp) {
    // The dump is found beside the executable; the dump program itself stands
    // in for the server, being smaller to hash.
    const std::string exe = BuiltTool(kEnvInfoDumpName);
    TempFolder dir;
    LogCapture cap;
    EXPECT_EQ(TryRunEnvInfoDump(dir / "ServerLog/", exe, 30000), std::nullopt);
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "End dump environment info!"));
    // The path in the report shows that the /ep: argument reached the real program unchanged
    // through its command line.
    EXPECT_TRUE(Has(TempFolder::Read(dir.Path() / "ServerLog/EnvInfo.log"), "Path: " + exe));
}

TEST(FileIntegrityTest, ManifestLinesAreReadLikeSha256sumAndUnsafeNamesAreRefused) {
    const std::string h(64, 'a');
    const std::string H(64, 'A');
    // Of the twelve lines, the comment and the blank one are skipped. Four are good: plain, binary
    // with its '*' mark and CR removed, sub/inner, and the escaped name. Six are refused: a single
    // blank as separator, a hash of 63 digits, an absolute path, two names that climb out of the
    // folder, and an empty name.
    const std::string text = "# comment\n" + h + "  plain\n" + H + " *binary\r\n\n" + h + "  sub/inner\n" + "\\" + h +
                             "  new\\nline\\\\x\n" + h + " one-blank\n" + h.substr(1) + "  short\n" + h +
                             "  /etc/passwd\n" + h + "  ../up\n" + h + "  a/../../b\n" + h + "  \n";
    std::vector<std::string> bad;
    const auto entries = ParseIntegrityManifest(text, bad);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "plain");
    EXPECT_EQ(entries[1].name, "binary");
    EXPECT_EQ(entries[1].sha256, h) << "hex is compared in lower case";
    EXPECT_EQ(entries[2].name, "sub/inner");
    EXPECT_EQ(entries[3].name, "new\nline\\x");
    EXPECT_EQ(bad.size(), 6u);
}

class FileIntegrityFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The contents are fixed so that each test can work out the expected hashes from the same
        // words.
        TempFolder::Write(m_Dir.Path() / "a", "alpha");
        TempFolder::Write(m_Dir.Path() / "b", "beta");
        TempFolder::Write(m_Dir.Path() / "sub/c", "gamma");
    }
    std::string Manifest() const { return m_Dir / kIntegrityManifestName; }
    // The log lives in a second folder. Inside the checked one it would itself count as an
    // unlisted file, or end up in a written manifest.
    std::string Log() const { return m_Log / "ServerLog/FileIntegrity.log"; }

    TempFolder m_Dir;
    TempFolder m_Log;
};

TEST_F(FileIntegrityFolderTest, MissingChangedAndUnlistedFilesAreFound) {
    // Each line sets up one outcome: a and sub/c match, b carries the hash of "BETA" while the
    // file holds "beta", and d has no file. The file e, written next, has no line.
    TempFolder::Write(Manifest(), Sha256::HexOf("alpha") + "  a\n" + Sha256::HexOf("BETA") + "  b\n" +
                                      Sha256::HexOf("gamma") + "  sub/c\n" + Sha256::HexOf("delta") + "  d\n");
    TempFolder::Write(m_Dir.Path() / "e", "extra");
    const IntegrityResult r = CheckFileIntegrity(m_Dir.Path().string(), Manifest());
    EXPECT_TRUE(r.manifestFound);
    // The count covers the four manifest lines, the missing d included; the unlisted e is not part
    // of it.
    EXPECT_EQ(r.checked, 4);
    EXPECT_EQ(r.changed, std::vector<std::string>{"b"});
    EXPECT_EQ(r.missing, std::vector<std::string>{"d"});
    EXPECT_EQ(r.extra, std::vector<std::string>{"e"});
    EXPECT_FALSE(r.Clean());

    const std::string report = FormatIntegrityReport(r, m_Dir.Path().string(), Manifest());
    // The line breaks on both sides make the match a whole line, so the name cannot be just part
    // of a longer one.
    EXPECT_TRUE(Has(report, "\nCHANGED b\n"));
    EXPECT_TRUE(Has(report, "\nMISSING d\n"));
    EXPECT_TRUE(Has(report, "\nEXTRA e\n"));
    EXPECT_TRUE(Has(report, "Checked 4 files: 1 missing, 1 changed, 0 unreadable, 1 not in the manifest"));
}

TEST_F(FileIntegrityFolderTest, WriteThenCheckPassesUntilAFileChanges) {
    const std::vector<std::string> base = {"--dir", m_Dir.Path().string(), "--log", Log()};
    // Puts the common folder and log options before the extra ones, so every run works on the same
    // folder and log. The list is taken by value and can be changed freely.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), base.begin(), base.end());
        return extra;
    };
    EXPECT_EQ(RunFileIntegrityTool(with({}), "/unused"), 0) << "no manifest: nothing to check";
    EXPECT_TRUE(Has(TempFolder::Read(Log()), "No manifest " + Manifest()));

    EXPECT_EQ(RunFileIntegrityTool(with({"--write"}), "/unused"), 0);
    // The names come out in sorted order, and neither sub/c nor the manifest itself is listed:
    // writing covers only the files directly in the folder.
    EXPECT_EQ(TempFolder::Read(Manifest()), Sha256::HexOf("alpha") + "  a\n" + Sha256::HexOf("beta") + "  b\n");
    EXPECT_EQ(RunFileIntegrityTool(with({}), "/unused"), 0);
    TempFolder::Write(m_Dir.Path() / "a", "tampered");
    // The exit code is the verdict: 0 when nothing differs or there is no manifest, 1 for a
    // difference, and 2 for an argument the tool does not know.
    EXPECT_EQ(RunFileIntegrityTool(with({}), "/unused"), 1);
    EXPECT_TRUE(Has(TempFolder::Read(Log()), "\nCHANGED a\n"));
    EXPECT_EQ(RunFileIntegrityTool({"--bogus"}, "/unused"), 2);
}

TEST_F(FileIntegrityFolderTest, TheBuiltProgramChecksTheFolderItIsGiven) {
    const std::string tool = BuiltTool(kFileIntegrityCheckName);
    ASSERT_EQ(RunChildProcess(tool, {"--dir", m_Dir.Path().string(), "--write"}, 30000).exitCode, 0);
    const std::vector<std::string> check = {"--dir", m_Dir.Path().string(), "--log", Log()};
    ChildResult r = RunChildProcess(tool, check, 30000);
    // The state comes first because an exit code says something only about a child that ended by
    // itself, not one killed at the bound.
    EXPECT_EQ(r.state, ChildResult::State::Exited);
    EXPECT_EQ(r.exitCode, 0);
    // The manifest still lists b, so the same command that just passed must now end with 1 and
    // name the file.
    fs::remove(m_Dir.Path() / "b");
    r = RunChildProcess(tool, check, 30000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(TempFolder::Read(Log()), "\nMISSING b\n"));
}

}  // namespace
}  // namespace MMORPG
