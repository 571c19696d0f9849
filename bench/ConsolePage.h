#pragma once
// What an operator's open console page asks of the server: once a second the
// view, the settings, the thread list and the watch figures (the page's own
// refresh), the first page of online players, and a metrics scrape. Benchmarks
// run with it to show what an open page costs the routing threads.
#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

class ConsolePage {
public:
    explicit ConsolePage(uint16_t httpPort);
    ~ConsolePage();
    ConsolePage(const ConsolePage&) = delete;
    ConsolePage& operator=(const ConsolePage&) = delete;

    // Refreshes in which every request was answered with 200, and those in which one was not.
    uint64_t Refreshes() const { return m_Refreshes.load(); }
    uint64_t FailedRefreshes() const { return m_Failed.load(); }

private:
    void Run(std::stop_token stop);

    const uint16_t m_Port;
    std::atomic<uint64_t> m_Refreshes{0};
    std::atomic<uint64_t> m_Failed{0};
    std::jthread m_Thread;
};

}  // namespace bench
