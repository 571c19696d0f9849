/*
 * Drives the recorder page: it remembers one selected way and passes filter, watch and clear
 * requests on to it. A hook on that way, run by the feeders, raises m_Changed, and so do the calls
 * that alter the filter or the records; the next Rows or ExportText then rebuilds the way's view
 * once. The view's lock is taken before a way's lock, and the hook touches just the atomic flag,
 * so a feeder holding a way's lock never waits for the view's.
 */
#include "console/PackRecorderView.h"

#include <cctype>
#include <stdexcept>

#include "runtime/SafeFormat.h"

namespace MMORPG {

// The converse box alone has no effect: without enableFilter the mode is pfmShowAll.
int32_t FilterModeOf(bool enableFilter, bool converseFilter) {
    if (!enableFilter) return pfmShowAll;
    return converseFilter ? pfmOnlyMatching : pfmHideMatching;
}

std::optional<std::string> ParseWatchPattern(std::string_view text, std::string& error) {
    // n pairs with single blanks between them take 3n - 1 characters, so the remainder is 2: "0A
    // 0B" has 5. A trailing blank ("0A ", 3) or a half pair ("0A 0", 4) fails here.
    const bool shaped = !text.empty() && text.size() % 3 == 2;
    for (size_t i = 0; shaped && i < text.size(); ++i) {
        const bool blank = i % 3 == 2;
        if (blank ? text[i] != ' ' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            error = "the pattern must be pairs of hex digits separated by one blank, like \"0A 0B\"";
            return std::nullopt;
        }
    }
    if (!shaped) {
        error = "the pattern must be pairs of hex digits separated by one blank, like \"0A 0B\"";
        return std::nullopt;
    }
    std::string pattern(text);
    for (char& c : pattern) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return pattern;
}

std::string PackExportLine(const tagOnePackData& d) {
    // Index 7, session 31 and the bytes 0A 0B give "7 [12:00:05] [0x1f:0](2) 0A 0B ", with the hex
    // text's last blank kept.
    return SafeFormat("%d [%s] [0x%x:%d](%d) %s", d.Index, d.TimeText, d.SessionID, d.PackOrder, d.Data.size(),
                      d.HexText);
}

PackRecorderView::PackRecorderView(PackRecorderManager& manager) : m_Manager(manager) {
    // Checked before Select, because Way() uses the selected recorder without a null test.
    if (m_Manager.Count() == 0) throw std::logic_error("PackRecorderView: the manager has no recorder");
    m_Manager.EnableAll(false);
    Select(0, false);
}

PackRecorderView::~PackRecorderView() { m_Manager.ClearHooks(); }

OneWayPackRec& PackRecorderView::Way() const { return m_Manager.Get(m_Selected)->Way(m_Send); }

bool PackRecorderView::Select(int recorder, bool send) {
    if (!m_Manager.Get(recorder)) return false;
    std::lock_guard lock(m_Lock);
    m_Selected = recorder;
    m_Send = send;
    // The hook left on the former way would go on raising m_Changed for rows that are not in view.
    m_Manager.ClearHooks();
    Way().SetChangeHook([this] { m_Changed.store(true, std::memory_order_relaxed); });
    m_Changed.store(true);
    return true;
}

PackRecorderState PackRecorderView::State() const {
    PackRecorderState s;
    for (int i = 0; i < m_Manager.Count(); ++i) {
        PackRecorder* r = m_Manager.Get(i);
        auto way = [](OneWayPackRec& w) {
            return RecorderWayState{w.GetName(), w.GetPackCount(), w.GetRecordCount(), w.IsEnabled()};
        };
        s.recorders.push_back({r->GetName(), r->GetID(), way(r->Recv()), way(r->Send())});
    }
    std::lock_guard lock(m_Lock);
    s.selected = m_Selected;
    s.send = m_Send;
    const OneWayPackRec& way = Way();
    s.enableWatch = way.IsEnabled();
    const int32_t mode = way.GetMode();
    s.enableFilter = mode == pfmHideMatching || mode == pfmOnlyMatching;
    // Both boxes are derived from the mode, so a converse box set without the filter box reads
    // back as off.
    s.converseFilter = mode == pfmOnlyMatching;
    s.patterns = way.Watches();
    return s;
}

void PackRecorderView::Rebuild() {
    // The flag is lowered before the rebuild, so a record that arrives meanwhile raises it again
    // and is picked up by the next call. Lowering it afterwards could lose that record.
    if (m_Changed.exchange(false)) Way().RebuildView();
}

PackRowsPage PackRecorderView::Rows(int offset, int count) {
    std::lock_guard lock(m_Lock);
    Rebuild();
    PackRowsPage page;
    page.total = Way().ShownCount();
    page.offset = offset;
    for (const tagOnePackData& d : Way().Rows(offset, count)) {
        page.rows.push_back({std::to_string(d.Index), SafeFormat("0x%x", d.SessionID), std::to_string(d.PackOrder),
                             d.TimeText, std::to_string(d.Data.size()), d.HexText});
        page.hex.push_back(d.HexText);
    }
    return page;
}

std::string PackRecorderView::ExportText() {
    std::lock_guard lock(m_Lock);
    Rebuild();
    std::string text;
    for (const tagOnePackData& d : Way().Rows(0, Way().ShownCount())) text += PackExportLine(d) + "\n";
    return text;
}

void PackRecorderView::EnableWatch(bool on) {
    std::lock_guard lock(m_Lock);
    Way().SetEnabled(on);
}

void PackRecorderView::SetFilter(bool enableFilter, bool converseFilter) {
    std::lock_guard lock(m_Lock);
    Way().SetMode(FilterModeOf(enableFilter, converseFilter));
    m_Changed.store(true);
}

void PackRecorderView::AddFilter(std::string pattern) {
    std::lock_guard lock(m_Lock);
    Way().AddWatch(std::move(pattern));
    m_Changed.store(true);
}

void PackRecorderView::DeleteFilter(int index) {
    std::lock_guard lock(m_Lock);
    Way().DeleteWatch(index);
    m_Changed.store(true);
}

void PackRecorderView::ClearFilters() {
    std::lock_guard lock(m_Lock);
    Way().ClearWatch();
    m_Changed.store(true);
}

void PackRecorderView::EnableAllRec(bool on) { m_Manager.EnableAll(on); }

void PackRecorderView::ClearWay() {
    std::lock_guard lock(m_Lock);
    // The count goes on: after 12 packets the next record is number 13, even in the emptied list.
    Way().Clear(false);
    m_Changed.store(true);
}

}  // namespace MMORPG
