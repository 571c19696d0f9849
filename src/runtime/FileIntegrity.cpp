/*
 * Checks a folder against a list of SHA-256 sums, or writes such a list. The tool parses its
 * options, then either builds a manifest and replaces the file in one step, or parses the
 * manifest, hashes each named file and sorts the findings into lists. A second pass over the
 * folder finds files the manifest does not name. The result is formatted as text and appended to a
 * log, and the exit code follows from the same result.
 */
#include "runtime/FileIntegrity.h"
#include "runtime/TimeText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "runtime/AtomicFile.h"
#include "runtime/Sha256.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// Accepts upper-case digits too; the parser lowers them so that sums compare as plain strings.
bool IsHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A name the manifest may use: relative, inside the folder.
bool IsSafeName(const std::string& name) {
    // Runs on the unescaped name. A leading slash would matter most: joining a folder with an
    // absolute path yields the absolute path alone.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    // Compares whole path parts, so "a..b" passes while "a/../b" is refused.
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

// sha256sum writes a name holding a backslash or line break with a leading
// backslash and escapes ("\\\\", "\\n").
bool Unescape(std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the name is malformed. `name` is
        // replaced only on success.
        if (++i == name.size()) return false;
        if (name[i] == '\\')
            out += '\\';
        else if (name[i] == 'n')
            out += '\n';
        else
            return false;
    }
    name = std::move(out);
    return true;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Folder creation errors are ignored since the open then fails by itself. The flush comes before
// the state is tested, so that a failed write of buffered text is noticed.
bool AppendToFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

std::vector<ManifestEntry> ParseIntegrityManifest(std::string_view text, std::vector<std::string>& badLines) {
    std::vector<ManifestEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line break. `start` then becomes size + 1, which ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        // Lets a manifest saved with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        const bool escaped = line[0] == '\\';
        const std::string body = escaped ? line.substr(1) : line;
        // The name starts at 66: 64 digits, one space, then a space or '*'. A body of exactly 66
        // characters has no name and is refused.
        std::string name = body.size() > 66 ? body.substr(66) : std::string();
        const bool shaped = body.size() > 66 && IsHexDigest(body.substr(0, 64)) && body[64] == ' ' &&
                            (body[65] == ' ' || body[65] == '*');
        // The order matters: the name is unescaped only on a well-formed line, and its safety is
        // judged on the result. The bad line is kept as read, with its leading backslash.
        if (!shaped || (escaped && !Unescape(name)) || !IsSafeName(name)) {
            badLines.push_back(line);
            continue;
        }
        entries.push_back({name, Lower(body.substr(0, 64))});
    }
    return entries;
}

IntegrityResult CheckFileIntegrity(const std::string& folder, const std::string& manifestPath) {
    IntegrityResult result;
    std::ifstream in(manifestPath, std::ios::binary);
    if (!in) return result;
    result.manifestFound = true;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // Names seen in the manifest, for the search for extra files below. A name listed twice is
    // still checked and counted twice.
    std::set<std::string> named;
    for (const auto& entry : ParseIntegrityManifest(text, result.badLines)) {
        named.insert(entry.name);
        ++result.checked;
        const fs::path file = fs::path(folder) / entry.name;
        std::error_code ec;
        // With the error code overload a failed status query also gives false, so such a file is
        // listed as missing.
        if (!fs::exists(file, ec)) {
            result.missing.push_back(entry.name);
            continue;
        }
        const auto actual = Sha256::HexOfFile(file.string());
        // No sum means the file exists but could not be hashed, which is kept apart from a
        // differing sum.
        if (!actual)
            result.unreadable.push_back(entry.name);
        else if (*actual != entry.sha256)
            result.changed.push_back(entry.name);
    }

    const std::string manifestName = fs::path(manifestPath).filename().string();
    std::error_code ec;
    // Looks only directly in the folder, while the manifest may name files in subfolders; extra
    // files further down are not reported. A folder that cannot be opened gives an empty loop.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file(ec) && name != manifestName && !named.count(name)) result.extra.push_back(name);
    }
    // Directory order is unspecified; sorting keeps reports comparable between runs.
    std::sort(result.extra.begin(), result.extra.end());
    return result;
}

std::string MakeIntegrityManifest(const std::string& folder, const std::string& manifestName) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // Names with a line break or backslash would need the escaped form, which is not produced
        // here, so they are left out.
        if (e.is_regular_file(ec) && name != manifestName && name.find('\n') == std::string::npos &&
            name.find('\\') == std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    // A file that cannot be hashed gets no line. The two spaces are the text mode separator the
    // parser expects.
    for (const auto& name : names)
        if (const auto sum = Sha256::HexOfFile((fs::path(folder) / name).string())) out += *sum + "  " + name + "\n";
    return out;
}

std::string FormatIntegrityReport(const IntegrityResult& r, const std::string& folder,
                                  const std::string& manifestPath) {
    std::string out = "==== " + DateTimeText() + " FileIntegrityCheck " + folder + " ====\n";
    if (!r.manifestFound) return out + "No manifest " + manifestPath + ", nothing checked\n";
    for (const auto& n : r.badLines) out += "BADLINE " + n + "\n";
    for (const auto& n : r.missing) out += "MISSING " + n + "\n";
    for (const auto& n : r.changed) out += "CHANGED " + n + "\n";
    for (const auto& n : r.unreadable) out += "UNREADABLE " + n + "\n";
    for (const auto& n : r.extra) out += "EXTRA " + n + "\n";
    out += "Checked " + std::to_string(r.checked) + " files: " + std::to_string(r.missing.size()) + " missing, " +
           std::to_string(r.changed.size()) + " changed, " + std::to_string(r.unreadable.size()) +
           " unreadable, " + std::to_string(r.extra.size()) + " not in the manifest, " +
           std::to_string(r.badLines.size()) + " bad manifest lines\n";
    return out;
}

int RunFileIntegrityTool(const std::vector<std::string>& params, const std::string& ownFolder) {
    std::string folder = ownFolder;
    std::string manifest;
    std::string log = "ServerLog/FileIntegrity.log";
    bool write = false;
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        // An option given last without its value falls through to the usage message and exit code
        // 2.
        const bool hasValue = i + 1 < params.size();
        if (p == "--write") {
            write = true;
        } else if (p == "--dir" && hasValue) {
            folder = params[++i];
        } else if (p == "--manifest" && hasValue) {
            manifest = params[++i];
        } else if (p == "--log" && hasValue) {
            log = params[++i];
        } else {
            std::fprintf(stderr, "usage: FileIntegrityCheck [--dir FOLDER] [--manifest FILE] [--log FILE] [--write]\n");
            return 2;
        }
    }
    // Done after the loop so that --dir works wherever it stands: "--dir bin" gives
    // bin/FileIntegrity.sha256.
    if (manifest.empty()) manifest = (fs::path(folder) / kIntegrityManifestName).string();

    if (write) {
        std::string error;
        // The manifest's own file name is passed so that a custom name is left out of the list
        // too.
        if (WriteFileAtomically(manifest,
                                MakeIntegrityManifest(folder, fs::path(manifest).filename().string()), error))
            return 0;
        std::fprintf(stderr, "FileIntegrityCheck: %s\n", error.c_str());
        return 2;
    }
    const IntegrityResult result = CheckFileIntegrity(folder, manifest);
    // A log that cannot be written gives 2 even when the comparison found differences.
    if (!AppendToFile(log, FormatIntegrityReport(result, folder, manifest))) {
        std::fprintf(stderr, "FileIntegrityCheck: cannot write %s\n", log.c_str());
        return 2;
    }
    // Extra files do not count in Clean(), so a folder with nothing but additions still exits with
    // 0.
    return result.Clean() ? 0 : 1;
}

}  // namespace MMORPG
