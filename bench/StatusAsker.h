#pragma once
// A status server for the benchmarks: listens on a free loopback port, takes
// the route server's link and asks it for its base information ten times a
// second, reading (and counting) whatever comes back.
#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

class StatusAsker {
public:
    static constexpr int kAskIntervalMs = 100;

    StatusAsker();
    ~StatusAsker();
    StatusAsker(const StatusAsker&) = delete;
    StatusAsker& operator=(const StatusAsker&) = delete;

    uint16_t Port() const { return m_Port; }
    // Base-information replies read so far.
    uint64_t Replies() const { return m_Replies.load(); }

private:
    void Run();
    bool AcceptLink();
    void AskAndRead(int fd);

    int m_Listen = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Replies{0};
    std::thread m_Thread;
};

}  // namespace bench
