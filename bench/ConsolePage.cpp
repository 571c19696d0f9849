/*
 * A background thread fetches a fixed list of HTTP paths from the server on loopback, one after
 * the other, counts the round as good or failed, pauses for a second and starts over until the
 * object is destroyed.
 */
#include "ConsolePage.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bench {

namespace {
constexpr const char* kRefresh[] = {"/api/view",    "/api/settings",
                                    "/api/threads", "/api/watch",
                                    "/api/players?list=online&offset=0&count=50", "/metrics"};
}  // namespace

ConsolePage::ConsolePage(uint16_t httpPort)
    : m_Port(httpPort), m_Thread([this](std::stop_token stop) { Run(stop); }) {}

ConsolePage::~ConsolePage() = default;  // the thread is asked to stop and joined

void ConsolePage::Run(std::stop_token stop) {
    httplib::Client client("127.0.0.1", m_Port);
    client.set_read_timeout(5);
    std::mutex lock;
    std::condition_variable_any tick;
    while (!stop.stop_requested()) {
        bool allAnswered = true;
        for (const char* path : kRefresh) {
            const httplib::Result res = client.Get(path);
            // A request that got no response has no status to read, so res is tested first.
            allAnswered = allAnswered && res && res->status == 200;
        }
        ++(allAnswered ? m_Refreshes : m_Failed);
        std::unique_lock held(lock);
        // The predicate stays false, so the wait lasts the full second unless a stop request ends
        // it early; destruction does not sit out the pause.
        tick.wait_for(held, stop, std::chrono::seconds(1), [] { return false; });
    }
}

}  // namespace bench
