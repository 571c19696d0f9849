/*
 * Ties a directory to the lifetime of a test object and adds helpers that write and read whole
 * files byte for byte.
 */
#pragma once
// A fresh folder under the system temp folder, removed with everything in it
// when the test ends.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace MMORPG {

class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "rs_side") {
        static std::atomic<int> counter{0};
        // The process id separates parallel test runs and the counter separates objects within
        // one, as in rs_side_4321_0 and rs_side_4321_1.
        m_Path = std::filesystem::temp_directory_path() /
                 (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
        // Process ids are reused, so a killed run may have left a folder of this name.
        std::filesystem::remove_all(m_Path);
        std::filesystem::create_directories(m_Path);
    }
    ~TempFolder() {
        // With an error code, a failed removal cannot throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    // A copy would delete the folder while the original still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

    // A file that cannot be opened reads as an empty string.
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    std::filesystem::path m_Path;
};

}  // namespace MMORPG
