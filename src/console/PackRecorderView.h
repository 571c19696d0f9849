#pragma once
// The recorder page's logic without HTTP: which way is selected, the filter
// switches, the watch patterns, the rows in view and the export text. One
// view serves every page (the console has one operator); its own lock guards
// the selection, and each way's lock its lists.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/PackRecorder.h"

namespace MMORPG {

inline constexpr std::string_view kPackListColumns[] = {"序号", "SessionID", "PackOrder", "时间", "长度", "信息"};

struct RecorderWayState {
    std::string name;
    uint32_t packCount = 0;
    int records = 0;
    bool enabled = false;
};

struct RecorderState {
    std::string name;
    int32_t id = 0;
    RecorderWayState recv, send;
};

struct PackRecorderState {
    std::vector<RecorderState> recorders;  // in creation order (the tab row)
    int selected = 0;
    bool send = false;          // the "Recv"/"Send" tab set
    bool enableWatch = false;   // the selected way's enabled flag
    bool enableFilter = false;  // mode 1 or 2
    bool converseFilter = false;  // mode 2
    std::vector<std::string> patterns;
};

struct PackRowsPage {
    int total = 0;  // rows the filter shows
    int offset = 0;
    std::vector<std::vector<std::string>> rows;  // cells as kPackListColumns
    std::vector<std::string> hex;                // each row's hex text, for "复制"
};

// Mode from the two boxes: 0 with EnableFilter off, 1 with it alone, 2 with both.
int32_t FilterModeOf(bool enableFilter, bool converseFilter);
// A pattern of hex pairs separated by blanks ("0a 0B"), upper-cased to match
// the records' text; nullopt, with the reason, otherwise.
std::optional<std::string> ParseWatchPattern(std::string_view text, std::string& error);
// "%d [%s] [0x%x:%d](%d) %s": sequence number, time, session id, pack order, length, hex text.
std::string PackExportLine(const tagOnePackData& data);

class PackRecorderView {
public:
    static constexpr int kMaxPageRows = 500;

    // Recording starts off everywhere, as the window's creation sets it. The
    // manager holds its recorders already (at least one; the first is selected).
    explicit PackRecorderView(PackRecorderManager& manager);
    ~PackRecorderView();
    PackRecorderView(const PackRecorderView&) = delete;
    PackRecorderView& operator=(const PackRecorderView&) = delete;

    // Selects a way: every hook removed, this view's installed on it. False
    // when there is no such recorder.
    bool Select(int recorder, bool send);
    PackRecorderState State() const;
    // The rows in view; the list is rebuilt first when a shown record came in
    // or the filter changed since the last call.
    PackRowsPage Rows(int offset, int count);
    // One line per shown row.
    std::string ExportText();

    void EnableWatch(bool on);
    void SetFilter(bool enableFilter, bool converseFilter);
    void AddFilter(std::string pattern);
    void DeleteFilter(int index);  // -1 (no focused pattern) changes nothing
    void ClearFilters();
    void EnableAllRec(bool on);
    // "清空": the selected way's records; its count is kept.
    void ClearWay();

private:
    OneWayPackRec& Way() const;  // under m_Lock
    void Rebuild();              // under m_Lock

    PackRecorderManager& m_Manager;
    mutable std::mutex m_Lock;
    int m_Selected = 0;
    bool m_Send = false;
    // Raised by the hook on a feeder's thread; the next Rows rebuilds.
    std::atomic<bool> m_Changed{true};
};

}  // namespace MMORPG
