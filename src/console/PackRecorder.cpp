/*
 * Keeps recent packets of each way as raw bytes and hex text, and gives the links a recorder by
 * its id. Record appends to m_Records under the way's lock. For the two filtering modes m_View
 * holds pointers to those same records; RebuildView alone fills it, so a new mode or pattern takes
 * effect in the rows after the next rebuild. Wherever records are dropped, the view is emptied
 * under the same lock, so that it keeps no pointer to a record that is gone.
 */
#include "console/PackRecorder.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace MMORPG {
namespace {

std::atomic<PackRecorderManager*> g_Installed{nullptr};

// Null while no manager is installed or none of its recorders has the id. The acquire pairs with
// the release in InstallAsFinder, so recorders added before that call are visible here.
IPackRecorder* FindInstalled(int id) {
    PackRecorderManager* manager = g_Installed.load(std::memory_order_acquire);
    return manager ? manager->Find(id) : nullptr;
}

std::string TimeOfDay() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

// Starts from blanks and writes two digits per byte, leaving the third place alone: the bytes 0A
// FF give "0A FF ", six characters.
std::string PackHexText(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(length * 3, ' ');
    for (size_t i = 0; i < length; ++i) {
        text[i * 3] = kDigits[bytes[i] >> 4];
        text[i * 3 + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

OneWayPackRec::OneWayPackRec(std::string name) : m_Name(std::move(name)) {}

void OneWayPackRec::Record(const uint8_t* bytes, size_t length, uint32_t sessionId, int32_t packOrder) {
    // Counted before the enabled check, so the first packet is 1 and packets that pass while the
    // way is off leave gaps in the recorded numbers. The number is taken outside the lock, so
    // feeders that race may append slightly out of order.
    const uint32_t index = m_PackCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!m_Enabled.load(std::memory_order_relaxed)) return;
    // Built before the lock: the feeders of one way only wait for the append.
    auto* data = new tagOnePackData{PackHexText(bytes, length), std::vector<uint8_t>(bytes, bytes + length),
                                    TimeOfDay(), index, sessionId, packOrder};
    const size_t bytesOfRecord = data->Data.size() + data->HexText.size();
    std::lock_guard lock(m_Lock);
    // A packet of n bytes weighs 4n here, n raw and 3n of hex text, so 64 MiB of packet data fill
    // the 256 MiB limit. The record that would pass a limit empties the way and becomes its first.
    if (m_Records.GetCount() >= kMaxRecords || m_RecordBytes + bytesOfRecord > kMaxRecordBytes) {
        m_View.Clear();
        m_Records.Clear();
        m_RecordBytes = 0;
    }
    m_Records.Add(data);
    m_RecordBytes += bytesOfRecord;
    if (m_ChangeHook && Shows(*data)) m_ChangeHook();
}

void OneWayPackRec::Clear(bool resetCount) {
    {
        std::lock_guard lock(m_Lock);
        m_View.Clear();
        m_Records.Clear();
        m_RecordBytes = 0;
    }
    if (resetCount) m_PackCount.store(0, std::memory_order_relaxed);
}

// Without patterns nothing matches: pfmHideMatching then shows every record and pfmOnlyMatching
// none.
bool OneWayPackRec::Matches(const tagOnePackData& data) const {
    return std::any_of(m_WatchList.begin(), m_WatchList.end(),
                       [&](const std::string& w) { return data.HexText.find(w) != std::string::npos; });
}

bool OneWayPackRec::Shows(const tagOnePackData& data) const {
    switch (m_FilterMode) {
        case pfmHideMatching: return !Matches(data);
        case pfmOnlyMatching: return Matches(data);
        default: return true;
    }
}

int OneWayPackRec::RebuildView() {
    std::lock_guard lock(m_Lock);
    m_View.Clear();
    // Any other mode leaves the view empty, because the rows then come straight from m_Records.
    if (m_FilterMode != pfmHideMatching && m_FilterMode != pfmOnlyMatching) return m_Records.GetCount();
    for (int i = 0; i < m_Records.GetCount(); ++i) {
        tagOnePackData* data = m_Records.GetByIndex(i);
        if (Shows(*data)) m_View.Add(data);
    }
    return m_View.GetCount();
}

int OneWayPackRec::ShownCountLocked() const {
    return m_FilterMode == pfmHideMatching || m_FilterMode == pfmOnlyMatching ? m_View.GetCount()
                                                                               : m_Records.GetCount();
}

int OneWayPackRec::ShownCount() const {
    std::lock_guard lock(m_Lock);
    return ShownCountLocked();
}

std::vector<tagOnePackData> OneWayPackRec::Rows(int offset, int count) const {
    std::vector<tagOnePackData> rows;
    std::lock_guard lock(m_Lock);
    const AList<tagOnePackData>& shown =
        m_FilterMode == pfmHideMatching || m_FilterMode == pfmOnlyMatching ? m_View : m_Records;
    // With 100 shown rows, offset 90 and count 20 end at 100 and give ten rows; an offset past the
    // end gives none.
    const int end = std::min(shown.GetCount(), offset + std::max(count, 0));
    for (int i = std::max(offset, 0); i < end; ++i) rows.push_back(*shown.GetByIndex(i));
    return rows;
}

int OneWayPackRec::GetRecordCount() const {
    std::lock_guard lock(m_Lock);
    return m_Records.GetCount();
}

void OneWayPackRec::AddWatch(std::string text) {
    std::lock_guard lock(m_Lock);
    m_WatchList.push_back(std::move(text));
}

void OneWayPackRec::DeleteWatch(int index) {
    std::lock_guard lock(m_Lock);
    if (index < 0 || static_cast<size_t>(index) >= m_WatchList.size()) return;
    m_WatchList.erase(m_WatchList.begin() + index);
}

void OneWayPackRec::ClearWatch() {
    std::lock_guard lock(m_Lock);
    m_WatchList.clear();
}

std::vector<std::string> OneWayPackRec::Watches() const {
    std::lock_guard lock(m_Lock);
    return m_WatchList;
}

void OneWayPackRec::SetMode(int32_t mode) {
    std::lock_guard lock(m_Lock);
    m_FilterMode = mode;
}

int32_t OneWayPackRec::GetMode() const {
    std::lock_guard lock(m_Lock);
    return m_FilterMode;
}

// Waits for the lock under which Record runs the hook, so after the return the former hook is no
// longer running and what it captured may go.
void OneWayPackRec::SetChangeHook(std::function<void()> hook) {
    std::lock_guard lock(m_Lock);
    m_ChangeHook = std::move(hook);
}

PackRecorder::PackRecorder(const std::string& name, int32_t id)
    : m_Name(name), m_Recv(name + " Recv"), m_Send(name + " Send"), m_ID(id) {}

PackRecorderManager::~PackRecorderManager() {
    PackRecorderManager* self = this;
    // Gives way only if this manager is still the installed one; the finder of a manager installed
    // later stays in place.
    if (g_Installed.compare_exchange_strong(self, nullptr)) SetPackRecorderFinder(nullptr);
}

PackRecorder* PackRecorderManager::Find(int32_t id) const {
    for (int i = 0; i < m_Recorders.GetCount(); ++i)
        if (PackRecorder* recorder = m_Recorders.GetByIndex(i); recorder->GetID() == id) return recorder;
    return nullptr;
}

PackRecorder* PackRecorderManager::AddRecorder(const std::string& name, int32_t id) {
    auto* recorder = new PackRecorder(name, id);
    m_Recorders.Add(recorder);
    return recorder;
}

void PackRecorderManager::EnableAll(bool on) {
    for (int i = 0; i < m_Recorders.GetCount(); ++i) {
        m_Recorders.GetByIndex(i)->Recv().SetEnabled(on);
        m_Recorders.GetByIndex(i)->Send().SetEnabled(on);
    }
}

void PackRecorderManager::ClearHooks() {
    for (int i = 0; i < m_Recorders.GetCount(); ++i) {
        m_Recorders.GetByIndex(i)->Recv().SetChangeHook({});
        m_Recorders.GetByIndex(i)->Send().SetChangeHook({});
    }
}

void PackRecorderManager::InstallAsFinder() {
    g_Installed.store(this, std::memory_order_release);
    SetPackRecorderFinder(&FindInstalled);
}

void AddConsoleRecorders(PackRecorderManager& manager) {
    manager.AddRecorder("CenterGateServer", 5);
    manager.AddRecorder("MapServer", 6);
    manager.AddRecorder("RunGate", 7);
    manager.AddRecorder("UserDefine", 0);
}

PackRecorderManager& ProcessPackRecorders() {
    static PackRecorderManager* const manager = [] {
        auto* m = new PackRecorderManager;
        AddConsoleRecorders(*m);
        // Installed last, since the recorder list has no lock and feeders may search it from here
        // on.
        m->InstallAsFinder();
        return m;
    }();
    return *manager;
}

}  // namespace MMORPG
