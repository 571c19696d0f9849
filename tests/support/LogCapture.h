#pragma once
// Records the entries of a log object for the length of a test.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Log.h"

namespace MMORPG {

class LogCapture {
public:
    struct Entry {
        ELogLevel level;
        std::string text;
    };

    explicit LogCapture(LogObject& log = *GetLog())
        : m_Log(log), m_Id(m_Log.AddNotify([this](int level, const char* text) { OnEntry(level, text); })) {}
    ~LogCapture() { m_Log.RemoveNotify(m_Id); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> Entries() const {
        std::lock_guard lock(m_Mutex);
        return m_Entries;
    }
    // Entries at `level` whose text contains `part`.
    int Count(ELogLevel level, std::string_view part = {}) const {
        std::lock_guard lock(m_Mutex);
        return static_cast<int>(std::count_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) {
            return e.level == level && e.text.find(part) != std::string::npos;
        }));
    }
    bool Contains(ELogLevel level, std::string_view part) const { return Count(level, part) > 0; }
    size_t Size() const {
        std::lock_guard lock(m_Mutex);
        return m_Entries.size();
    }
    void Clear() {
        std::lock_guard lock(m_Mutex);
        m_Entries.clear();
    }

private:
    void OnEntry(int level, const char* text) {
        std::lock_guard lock(m_Mutex);
        m_Entries.push_back({static_cast<ELogLevel>(level), text});
    }

    LogObject& m_Log;
    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
    const LogNotifyId m_Id;  // last: the listener may be called as soon as it is added
};

}  // namespace MMORPG
