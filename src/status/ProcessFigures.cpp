/*
 * Samples the process's CPU time and memory from the system and publishes them as atomics. Refresh
 * drives both samplers and keeps the last tick and CPU total, from which the next percentage is
 * worked out. Those two are plain fields, so Refresh belongs to one thread, while the published
 * figures can be read from others.
 */
#include "status/ProcessFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/Clock.h"

namespace MMORPG {
namespace {

uint64_t ProcessCpuUs() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    auto us = [](const timeval& tv) { return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// A "Name:   <n> kB" line of /proc/self/status in bytes; 0 when absent.
int64_t StatusKiB(const std::string& text, const char* name) {
    // The newline and colon tie the match to a whole name at the start of a line.
    const size_t at = text.find(std::string("\n") + name + ":");
    if (at == std::string::npos) return 0;
    // The 2 skips that newline and colon; strtoll then passes over the blanks and stops at "kB".
    return std::strtoll(text.c_str() + at + std::char_traits<char>::length(name) + 2, nullptr, 10) * 1024;
}

uint32_t Processors() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Falling back to 1 keeps the divisor in CpuPercentOf from becoming 0 when the count is
    // unknown.
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace

int64_t ProcessFigures::CpuPercentOf(uint64_t cpuUs, uint32_t elapsedMs, uint32_t processors) {
    const uint64_t denominator = uint64_t{elapsedMs} * processors;
    if (denominator == 0) return 0;
    // For 750000 us over 1500 ms on 4 processors this is 100 * 750 / 6000 = 12, so 100 means all
    // processors were busy.
    return static_cast<int64_t>(100 * (cpuUs / 1000) / denominator);
}

uint32_t ProcessFigures::MsUntilDue(uint32_t now) const {
    if (!m_HasTime) return 0;
    const uint32_t since = TickDiff(now, m_LastTick);
    return since >= kRefreshIntervalMs ? 0 : kRefreshIntervalMs - since;
}

void ProcessFigures::Refresh() {
    const uint32_t now = GetTickMs();
    if (m_HasTime && TickDiff(now, m_LastTick) < kRefreshIntervalMs) return;
    // Memory from the first call on (a report right after start shows it);
    // the CPU percent needs two samples.
    SampleMemory();
    // m_HasTime and m_LastTick still describe the previous sample here, so they are updated only
    // afterwards.
    SampleCpu(m_HasTime ? TickDiff(now, m_LastTick) : 0);
    m_HasTime = true;
    m_LastTick = now;
}

void ProcessFigures::SampleMemory() {
    std::ifstream in("/proc/self/status");
    // The added newline lets StatusKiB match a name on the very first line too.
    const std::string text = "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    m_WorkingSet.store(StatusKiB(text, "VmRSS"));
    m_PageFile.store(StatusKiB(text, "VmData") + StatusKiB(text, "VmStk"));
}

void ProcessFigures::SampleCpu(uint32_t elapsedMs) {
    const uint64_t cpuUs = ProcessCpuUs();
    // The first sample only sets the baseline, since the CPU time is a running total.
    if (m_HasCpu) m_CpuPercent.store(CpuPercentOf(cpuUs - m_LastCpuUs, elapsedMs, Processors()));
    m_HasCpu = true;
    m_LastCpuUs = cpuUs;
}

}  // namespace MMORPG
