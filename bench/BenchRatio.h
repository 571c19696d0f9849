#pragma once
// Runs the registered benchmarks and then prints, for each pair named with
// AddRatio, how the measured case compares with its baseline from the same run.
// Absolute figures drift between machines; ratios measured side by side hold.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double nsPerIter = 0;
        double itemsPerSecond = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            Figures f;
            f.nsPerIter = r.GetAdjustedRealTime();  // in the run's time unit: keep every bench in ns
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) f.itemsPerSecond = it->second.value;
            m_Figures[r.benchmark_name()] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // With --benchmark_repetitions, the median of the repetitions.
    const Figures* Find(const std::string& name) const {
        auto it = m_Figures.find(name + "_median");
        if (it == m_Figures.end()) it = m_Figures.find(name);
        return it == m_Figures.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Figures> m_Figures;
};

struct Ratio {
    std::string measured;
    std::string baseline;
    std::string what;
};

inline std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> ratios;
    return ratios;
}

// Prints time(measured) / time(baseline) once both have run.
inline void AddRatio(std::string measured, std::string baseline, std::string what) {
    Ratios().push_back({std::move(measured), std::move(baseline), std::move(what)});
}

inline int RunWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios against baselines of this run (time per iteration, lower is better):\n");
    for (const Ratio& r : Ratios()) {
        const auto* m = reporter.Find(r.measured);
        const auto* b = reporter.Find(r.baseline);
        if (!m || !b || b->nsPerIter <= 0) continue;
        std::printf("  %-58s %8.2fx  (%s: %.1f ns, %s: %.1f ns)\n", r.what.c_str(), m->nsPerIter / b->nsPerIter,
                    r.measured.c_str(), m->nsPerIter, r.baseline.c_str(), b->nsPerIter);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
