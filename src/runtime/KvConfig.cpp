/*
 * Keeps one section of an ini file in memory as typed key and value pairs. Open replaces the whole
 * state and loads the file; reads, writes and defines then work on the memory copy under one
 * mutex, and nothing reaches the disk until Save. Values are stored as text and parsed at each
 * read, so a malformed one yields the caller's default. A failed load is remembered and blocks
 * Save, which protects the file on disk.
 */
#include "runtime/KvConfig.h"

#define SI_NO_CONVERSION
// Debian's SimpleIni keeps its template bodies behind this switch; this file is
// their only user, so they are instantiated here.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "runtime/AtomicFile.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Strips spaces and tabs only; text made of nothing else becomes empty.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// `out` is written only when the word is recognised; the comparison ignores case and outer blanks.
bool ParseBool(const std::string& text, bool& out) {
    const std::string t = Lower(Trim(text));
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        out = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "no" || t == "off") {
        out = false;
        return true;
    }
    return false;
}

bool ParseInt(const std::string& text, int32_t& out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    // strtoll sets errno on failure but does not clear it on success, so an older error would look
    // like a bad number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // The whole text must be consumed: "12abc" stops at 'a' and "0x10" at 'x', so both are
    // refused.
    if (errno != 0 || end != t.c_str() + t.size()) return false;
    // 3000000000 fits a long long but not an int32_t; without this test the cast would change its
    // value.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Removes line breaks instead of replacing them, so "a\nb" becomes "ab". A break left in a value
// would start a new line in the saved file, which is read without multi-line values.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string BoolText(bool v) { return v ? "1" : "0"; }

// Reads the whole file; ENOENT in `err` tells a missing file from an unreadable one.
bool ReadWholeFile(const std::string& path, std::string& data, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return false;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

// Holds everything that belongs to one opened file, so that Open can reset it by making a new one.
// It has no lock of its own: callers hold m_Mutex.
struct KvConfig::Impl {
    CSimpleIniA ini{true, false, false};  // UTF-8 store, one value per key, no multi-line values
    std::string fileName;
    std::string section;
    bool opened = false;
    bool loadFailed = false;
    // Keys declared by a Define, by lower-case name: type and default text.
    std::map<std::string, std::pair<EKvType, std::string>> defined;

    std::optional<std::string> Get(const std::string& key) const {
        // The null default tells an absent key from one with an empty value: "key=" gives an empty
        // string, not nullopt, so ReadString returns that and not its default.
        const char* v = ini.GetValue(section.c_str(), key.c_str(), nullptr);
        if (!v) return std::nullopt;
        return std::string(v);
    }
    void Set(const std::string& key, const std::string& value) {
        ini.SetValue(section.c_str(), key.c_str(), OneLine(value).c_str());
    }
};

KvConfig::KvConfig() : m_Impl(std::make_unique<Impl>()) {}
KvConfig::~KvConfig() = default;

bool KvConfig::Open(const std::string& fileName, const std::string& section) {
    std::lock_guard lock(m_Mutex);
    // Starting afresh drops the former values, unsaved changes, defines and the failed-load mark.
    m_Impl = std::make_unique<Impl>();
    m_Impl->fileName = fileName;
    m_Impl->section = section;
    m_Impl->opened = true;
    const bool ok = LoadLocked();
    m_Impl->loadFailed = !ok;
    return ok;
}

// Expects m_Mutex to be held by the caller and the file name to be set. True also covers a file
// that does not exist.
bool KvConfig::LoadLocked() {
    std::string data;
    int err = 0;
    if (!ReadWholeFile(m_Impl->fileName, data, err)) {
        if (err == ENOENT || err == ENOTDIR) return true;  // no file yet: the Defines and Save fill it
        GetLog()->Error("KvConfig::Open %s cannot be read: %s", m_Impl->fileName, std::strerror(err));
        return false;
    }
    const SI_Error rc = m_Impl->ini.LoadData(data);
    if (rc < 0) {
        GetLog()->Error("KvConfig::Open %s cannot be parsed, error = %d", m_Impl->fileName, static_cast<int>(rc));
        return false;
    }
    return true;
}

bool KvConfig::Save() {
    std::lock_guard lock(m_Mutex);
    if (!m_Impl->opened) {
        GetLog()->Error("KvConfig::Save without Open");
        return false;
    }
    // Values defined after a failed load live in memory only; saving them would replace a file
    // whose contents were never seen. Only another Open can lift this.
    if (m_Impl->loadFailed) {
        GetLog()->Error("KvConfig::Save %s refused: the file could not be read, it is kept as it is",
                        m_Impl->fileName);
        return false;
    }
    // Formatted completely in memory first, so a formatting error leaves the file untouched.
    std::string data;
    if (m_Impl->ini.Save(data) < 0) {
        GetLog()->Error("KvConfig::Save %s cannot be formatted", m_Impl->fileName);
        return false;
    }
    std::string error;
    if (!WriteFileAtomically(m_Impl->fileName, data, error)) {
        GetLog()->Error("KvConfig::Save %s failed: %s", m_Impl->fileName, error);
        return false;
    }
    return true;
}

bool KvConfig::ReadBool(const std::string& key, bool def) const {
    std::lock_guard lock(m_Mutex);
    bool v = def;
    // A missing key and an unreadable value both give `def`; the stored text is not corrected.
    if (auto text = m_Impl->Get(key); !text || !ParseBool(*text, v)) return def;
    return v;
}

int32_t KvConfig::ReadInt(const std::string& key, int32_t def) const {
    std::lock_guard lock(m_Mutex);
    int32_t v = def;
    if (auto text = m_Impl->Get(key); !text || !ParseInt(*text, v)) return def;
    return v;
}

std::string KvConfig::ReadString(const std::string& key, const std::string& def) const {
    std::lock_guard lock(m_Mutex);
    return m_Impl->Get(key).value_or(def);
}

void KvConfig::WriteBool(const std::string& key, bool value) {
    std::lock_guard lock(m_Mutex);
    m_Impl->Set(key, BoolText(value));
}

void KvConfig::WriteInt(const std::string& key, int32_t value) {
    std::lock_guard lock(m_Mutex);
    m_Impl->Set(key, std::to_string(value));
}

void KvConfig::WriteString(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_Mutex);
    m_Impl->Set(key, value);
}

void KvConfig::Define(const std::string& key, EKvType type, const std::string& def) {
    std::lock_guard lock(m_Mutex);
    // The library compares key names without regard to case, so the lower-case name lets this map
    // match them. Defining a key again replaces its type and default.
    m_Impl->defined[Lower(key)] = {type, def};
    // A value already present wins, so the file's setting survives and the default only fills a
    // gap, to be written by the next Save.
    if (!m_Impl->Get(key)) m_Impl->Set(key, def);
}

// The two calls lock separately, so a write from another thread in between is what gets returned.
// The read also falls back to `def` when the file's text is no boolean.
bool KvConfig::DefineBool(const std::string& key, bool def) {
    Define(key, EKvType::Bool, BoolText(def));
    return ReadBool(key, def);
}

int32_t KvConfig::DefineInt(const std::string& key, int32_t def) {
    Define(key, EKvType::Int, std::to_string(def));
    return ReadInt(key, def);
}

std::string KvConfig::DefineString(const std::string& key, const std::string& def) {
    Define(key, EKvType::Text, def);
    return ReadString(key, def);
}

std::vector<KvEntry> KvConfig::Entries() const {
    std::lock_guard lock(m_Mutex);
    CSimpleIniA::TNamesDepend keys;
    m_Impl->ini.GetAllKeys(m_Impl->section.c_str(), keys);
    // The library returns keys in its map's order; this restores the order in which they were
    // loaded.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<KvEntry> out;
    for (const auto& k : keys) {
        KvEntry e;
        e.key = k.pItem;
        e.value = m_Impl->Get(e.key).value_or("");
        // A key found in the file but never defined keeps the type and default that KvEntry starts
        // with.
        if (auto it = m_Impl->defined.find(Lower(e.key)); it != m_Impl->defined.end()) {
            e.type = it->second.first;
            e.defaultValue = it->second.second;
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool KvConfig::HasKey(const std::string& key) const {
    std::lock_guard lock(m_Mutex);
    return m_Impl->Get(key).has_value();
}

std::string KvConfig::GetFileName() const {
    std::lock_guard lock(m_Mutex);
    return m_Impl->fileName;
}

std::string KvConfig::GetSection() const {
    std::lock_guard lock(m_Mutex);
    return m_Impl->section;
}

std::unique_ptr<KvConfig> CreateConfig() { return std::make_unique<KvConfig>(); }

}  // namespace MMORPG
