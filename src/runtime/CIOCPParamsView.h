#pragma once
// The console list of one network engine's 38 statistics: one caption per
// statistic, with per-refresh differences for the byte and message totals.
// The engine is reached through a function, so this view stays free of the
// network layer: bind it with [engine](int i) { return engine->GetStatistic(i); }.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace MMORPG {

using NetStatisticSource = std::function<uint64_t(int32_t)>;

class CIOCPParamsView {
public:
    static constexpr int kRowCount = 38;
    static constexpr std::string_view kColumn = "Param Name";
    static constexpr int kColumnWidth = 640;

    // A null source is logged at Fatal; the view then stays empty.
    explicit CIOCPParamsView(NetStatisticSource source);
    CIOCPParamsView(const CIOCPParamsView&) = delete;
    CIOCPParamsView& operator=(const CIOCPParamsView&) = delete;

    // From the console's one-second timer: takes the differences of
    // statistics 1, 2, 12 and 13 and shows all 38 rows.
    void Refresh();
    // 0 until the first Refresh, then 38.
    int GetRowCount() const { return m_RowCount; }
    // The caption of row `index`; empty outside 0..37 or without a source.
    std::string Row(int index) const;

private:
    // Slots of the four statistics that keep a previous value.
    enum Tracked { RecvBytes, SendBytes, PopRecv, PopSend, TrackedCount };
    static int TrackedSlot(int statistic);

    NetStatisticSource m_Source;
    std::array<uint64_t, TrackedCount> m_Previous{};
    std::array<uint64_t, TrackedCount> m_Difference{};
    int m_RowCount = 0;
};

}  // namespace MMORPG
