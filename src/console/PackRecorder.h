#pragma once
// The packet recorders behind the console's recorder page: per kind of peer
// and per direction, the raw bytes of recent packets. Recording is off until
// the operator enables a way; a disabled way only counts the packet.
//
// Threads: feeders (network, service and player threads, several at once on
// one way) call Record; the console's HTTP workers change the way's settings
// and read its rows. The way's lock guards its two lists, its patterns, its
// mode and its hook; the packet count and the enabled flag are atomics.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/IPackRecorder.h"
#include "packet/AList.h"

namespace MMORPG {

struct tagOnePackData {
    std::string HexText;  // "0A 0B " (upper case, each pair followed by one blank)
    std::vector<uint8_t> Data;
    std::string TimeText;  // time of day of recording
    uint32_t Index = 0;    // the way's packet count at recording
    uint32_t SessionID = 0;
    int32_t PackOrder = 0;
};

// Upper-case hex pairs, each followed by one blank.
std::string PackHexText(const uint8_t* bytes, size_t length);

enum EPackFilterMode : int32_t {
    pfmShowAll = 0,
    pfmHideMatching = 1,  // records that match no pattern
    pfmOnlyMatching = 2,  // records that match a pattern
};

class OneWayPackRec {
public:
    // A way starts over past this many records, so memory stays bounded.
    static constexpr int kMaxRecords = 100000;
    // ... or past this many bytes of records (raw bytes and their hex text):
    // a way of large packets would otherwise hold gigabytes before its count is reached.
    static constexpr size_t kMaxRecordBytes = 256u << 20;

    explicit OneWayPackRec(std::string name);
    OneWayPackRec(const OneWayPackRec&) = delete;
    OneWayPackRec& operator=(const OneWayPackRec&) = delete;

    void Record(const uint8_t* bytes, size_t length) { Record(bytes, length, 0, 0); }
    void Record(const uint8_t* bytes, size_t length, uint32_t sessionId, int32_t packOrder);
    // Empties both lists; the packet count goes back to 0 only when asked.
    void Clear(bool resetCount);
    // Number of rows to show under the current mode; the view is rebuilt for modes 1 and 2.
    int RebuildView();
    // Copies of rows [offset, offset + count) as the last RebuildView left them
    // (all records in mode 0); rows that are gone since are left out.
    std::vector<tagOnePackData> Rows(int offset, int count) const;
    // Rows the last RebuildView counted that are still there.
    int ShownCount() const;

    void AddWatch(std::string text);
    // Ignored when out of range.
    void DeleteWatch(int index);
    void ClearWatch();
    std::vector<std::string> Watches() const;
    void SetMode(int32_t mode);
    int32_t GetMode() const;
    void SetEnabled(bool on) { m_Enabled.store(on, std::memory_order_relaxed); }
    bool IsEnabled() const { return m_Enabled.load(std::memory_order_relaxed); }
    // Called on the feeder's thread, under the way's lock, for each added
    // record the current filter shows: it must only note the change.
    void SetChangeHook(std::function<void()> hook);

    uint32_t GetPackCount() const { return m_PackCount.load(std::memory_order_relaxed); }
    int GetRecordCount() const;
    const std::string& GetName() const { return m_Name; }

private:
    bool Matches(const tagOnePackData& data) const;  // under the lock
    bool Shows(const tagOnePackData& data) const;    // under the lock, by the mode
    int ShownCountLocked() const;

    AList<tagOnePackData> m_Records{true, 10};
    size_t m_RecordBytes = 0;  // raw bytes and hex text of m_Records
    AList<tagOnePackData> m_View{false, 10};
    std::atomic<bool> m_Enabled{false};
    std::atomic<uint32_t> m_PackCount{0};
    const std::string m_Name;
    mutable std::mutex m_Lock;
    std::vector<std::string> m_WatchList;
    int32_t m_FilterMode = pfmShowAll;
    std::function<void()> m_ChangeHook;
};

class PackRecorder final : public IPackRecorder {
public:
    PackRecorder(const std::string& name, int32_t id);
    PackRecorder(const PackRecorder&) = delete;
    PackRecorder& operator=(const PackRecorder&) = delete;

    void RecordRecv(const uint8_t* bytes, size_t length) override { m_Recv.Record(bytes, length); }
    void RecordSend(const uint8_t* bytes, size_t length, uint32_t sessionId) override {
        m_Send.Record(bytes, length, sessionId, 0);
    }

    OneWayPackRec& Recv() { return m_Recv; }
    OneWayPackRec& Send() { return m_Send; }
    OneWayPackRec& Way(bool send) { return send ? m_Send : m_Recv; }
    int32_t GetID() const { return m_ID; }
    const std::string& GetName() const { return m_Name; }

private:
    const std::string m_Name;
    OneWayPackRec m_Recv;
    OneWayPackRec m_Send;
    const int32_t m_ID;
};

// The process's recorders. Recorders are only ever added, never removed, so a
// recorder found stays valid as long as its manager.
class PackRecorderManager {
public:
    PackRecorderManager() = default;
    // Takes the finder back when it is this manager's.
    ~PackRecorderManager();
    PackRecorderManager(const PackRecorderManager&) = delete;
    PackRecorderManager& operator=(const PackRecorderManager&) = delete;

    // The first recorder with this id, or null.
    PackRecorder* Find(int32_t id) const;
    PackRecorder* Get(int index) const { return m_Recorders.GetByIndex(index); }
    int Count() const { return m_Recorders.GetCount(); }
    // Before InstallAsFinder only: the list itself is not guarded.
    PackRecorder* AddRecorder(const std::string& name, int32_t id);
    void EnableAll(bool on);
    void ClearHooks();

    // The links' look-up (FindPackRecorder) then finds this manager's recorders.
    void InstallAsFinder();

private:
    AList<PackRecorder> m_Recorders{true, 10};
};

// The console's four recorders, in this order: "CenterGateServer" 5,
// "MapServer" 6, "RunGate" 7, "UserDefine" 0.
void AddConsoleRecorders(PackRecorderManager& manager);

// The process's manager with the console's recorders, installed as the links'
// look-up on the first call. It is never destroyed: the network and player
// threads may record until the process ends, after main's objects are gone.
PackRecorderManager& ProcessPackRecorders();

}  // namespace MMORPG
