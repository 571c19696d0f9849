#pragma once
// The settings object: one section of one ini file, kept in memory between
// Open and Save. Define gives a key its default when the file lacks it, so a
// Save after the Defines writes the file back with every key. Comments and the
// other sections of the file survive a Save; the file is replaced atomically,
// so a crash never leaves half a settings file behind.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace MMORPG {

enum class EKvType : uint8_t { Unknown, Bool, Int, Text };

// One key of the section as the console shows it: its current text, and for a
// defined key its type and default.
struct KvEntry {
    std::string key;
    std::string value;
    EKvType type = EKvType::Unknown;
    std::string defaultValue;
};

class KvConfig {
public:
    KvConfig();
    ~KvConfig();
    KvConfig(const KvConfig&) = delete;
    KvConfig& operator=(const KvConfig&) = delete;

    // Binds the object to `fileName` and `section` and loads the file. A missing
    // file is an empty one. False, with a log line, when the file exists but
    // cannot be read; Save then refuses, so the operator's file is never
    // replaced by defaults.
    bool Open(const std::string& fileName, const std::string& section);
    // Writes every key of every section; creates missing folders.
    bool Save();

    // Readers give `def` when the key is missing or its text is not a value
    // of the type ("1"/"0", "true"/"false", "yes"/"no", "on"/"off" for bools;
    // a decimal 32-bit number for ints).
    bool ReadBool(const std::string& key, bool def) const;
    int32_t ReadInt(const std::string& key, int32_t def) const;
    std::string ReadString(const std::string& key, const std::string& def) const;

    void WriteBool(const std::string& key, bool value);
    void WriteInt(const std::string& key, int32_t value);
    // Line breaks are dropped: one value is one line of the file.
    void WriteString(const std::string& key, const std::string& value);

    // Declare a key with its type and default; a missing key is written with
    // the default. Return the value in force.
    bool DefineBool(const std::string& key, bool def);
    int32_t DefineInt(const std::string& key, int32_t def);
    std::string DefineString(const std::string& key, const std::string& def);

    // Every key of the section in file order.
    std::vector<KvEntry> Entries() const;
    bool HasKey(const std::string& key) const;
    std::string GetFileName() const;
    std::string GetSection() const;

private:
    struct Impl;
    void Define(const std::string& key, EKvType type, const std::string& def);
    bool LoadLocked();

    mutable std::mutex m_Mutex;  // the console thread and the HTTP thread share it
    std::unique_ptr<Impl> m_Impl;
};

// A new settings object (the settings library's entry point).
std::unique_ptr<KvConfig> CreateConfig();

}  // namespace MMORPG
