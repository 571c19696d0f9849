#pragma once
// The figures a benchmark publishes, kept after its run: the summary a
// benchmark program prints at its end sets figures of different cases against
// each other, which Google Benchmark's counters alone cannot.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

inline std::map<std::string, double>& Figures() {
    static std::map<std::string, double> figures;
    return figures;
}

// A counter of the run, kept for the summary under the same name.
inline void Publish(benchmark::State& state, const std::string& name, double value) {
    state.counters[name] = value;
    Figures()[name] = value;
}

// The figure of that name, or none when its case did not run or failed.
inline const double* Figure(const std::string& name) {
    auto it = Figures().find(name);
    return it == Figures().end() ? nullptr : &it->second;
}

}  // namespace bench
