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

    explicit LogCapture(LogObject& log = *GetLog()) : m_Log(log) { m_Log.AddNotify(&LogCapture::OnEntry, this); }
    ~LogCapture() { m_Log.RemoveNotify(&LogCapture::OnEntry, this); }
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
    static void OnEntry(void* self, int level, const char* text) {
        auto* me = static_cast<LogCapture*>(self);
        std::lock_guard lock(me->m_Mutex);
        me->m_Entries.push_back({static_cast<ELogLevel>(level), text});
    }

    LogObject& m_Log;
    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
};

}  // namespace MMORPG
