#pragma once
// The process's CPU and memory figures that the status server is sent,
// sampled at most every 1500 ms. Memory: the resident set stands for the
// working set; the private writable mappings (VmData + VmStk of
// /proc/self/status) stand for the page-file usage, because that is what the
// kernel charges to the process as committed memory, as the private bytes
// are charged against the page file elsewhere.
//
// Threads: Refresh on the link's worker; the getters from any thread.
#include <atomic>
#include <cstdint>

namespace MMORPG {

class ProcessFigures {
public:
    static constexpr uint32_t kRefreshIntervalMs = 1500;

    ProcessFigures() = default;
    ProcessFigures(const ProcessFigures&) = delete;
    ProcessFigures& operator=(const ProcessFigures&) = delete;

    // Samples when 1500 ms have passed since the last sample, and at the
    // first call (which gives the memory figures; the CPU percent follows
    // from the second sample on).
    void Refresh();

    // Milliseconds from `now` until the next Refresh samples (0: due).
    uint32_t MsUntilDue(uint32_t now) const;

    int64_t CpuPercent() const { return m_CpuPercent.load(); }
    int64_t WorkingSetBytes() const { return m_WorkingSet.load(); }
    int64_t PageFileBytes() const { return m_PageFile.load(); }

    // CPU percent of a sample: `cpuUs` of CPU time over `elapsedMs` of wall
    // time on `processors` processors, truncated; 0 when the denominator is 0.
    static int64_t CpuPercentOf(uint64_t cpuUs, uint32_t elapsedMs, uint32_t processors);

private:
    void SampleMemory();
    void SampleCpu(uint32_t elapsedMs);

    bool m_HasTime = false;
    uint32_t m_LastTick = 0;
    bool m_HasCpu = false;
    uint64_t m_LastCpuUs = 0;
    std::atomic<int64_t> m_CpuPercent{0};
    std::atomic<int64_t> m_WorkingSet{0};
    std::atomic<int64_t> m_PageFile{0};
};

}  // namespace MMORPG
