#pragma once
// The file integrity check: the files of the server's folder against a
// manifest of SHA-256 sums in the format sha256sum writes and reads
// ("<64 hex digits>  <name>", or " *<name>" for binary mode), so an operator
// can make one with `sha256sum * > FileIntegrity.sha256` or with --write.
#include <string>
#include <string_view>
#include <vector>

namespace MMORPG {

constexpr const char* kIntegrityManifestName = "FileIntegrity.sha256";

struct ManifestEntry {
    std::string name;    // relative to the checked folder
    std::string sha256;  // lower-case hex
};

struct IntegrityResult {
    bool manifestFound = false;
    int checked = 0;
    std::vector<std::string> missing;
    std::vector<std::string> changed;
    std::vector<std::string> unreadable;
    std::vector<std::string> extra;     // files of the folder the manifest does not name
    std::vector<std::string> badLines;  // manifest lines that were not understood or unsafe

    bool Clean() const { return missing.empty() && changed.empty() && unreadable.empty() && badLines.empty(); }
};

// Entries of a manifest; a line that is malformed or names a path outside the
// folder (absolute, or with a ".." part) goes to `badLines`.
std::vector<ManifestEntry> ParseIntegrityManifest(std::string_view text, std::vector<std::string>& badLines);

// Compares the folder with the manifest; a missing manifest checks nothing.
IntegrityResult CheckFileIntegrity(const std::string& folder, const std::string& manifestPath);

// A manifest of the regular files directly in `folder` (the manifest itself
// left out), sorted by name.
std::string MakeIntegrityManifest(const std::string& folder, const std::string& manifestName = kIntegrityManifestName);

// The result as log lines, one finding per line, ending with a summary.
std::string FormatIntegrityReport(const IntegrityResult& result, const std::string& folder,
                                  const std::string& manifestPath);

// The program: [--dir FOLDER] [--manifest FILE] [--log FILE] [--write].
// FOLDER defaults to `ownFolder`, FILE to FOLDER/FileIntegrity.sha256, the log
// to ServerLog/FileIntegrity.log (appended). Exit code 0 when all matches (or
// there is no manifest, or --write wrote one), 1 on differences, 2 on errors.
int RunFileIntegrityTool(const std::vector<std::string>& params, const std::string& ownFolder);

}  // namespace MMORPG
