#pragma once
// Plays the listener in engine tests: takes the engine's messages, keeps the events
// and what each slot received, and waits for conditions with a bounded poll.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/IQZNetService.h"

namespace MMORPG {

class EngineProbe {
public:
    struct Event {
        uint32_t index;
        int32_t code;
        bool operator==(const Event&) const = default;
    };

    explicit EngineProbe(IQZNetService& engine) : m_Engine(engine) {}

    // Takes every waiting message.
    void Drain() {
        while (m_Engine.GetMessage(m_Msg)) {
            events.push_back({m_Msg.PoolIndex, m_Msg.Code});
            if (m_Msg.Code == NET_MSG_ON_RECV) {
                received[m_Msg.PoolIndex].append(reinterpret_cast<const char*>(m_Msg.Data), m_Msg.DataLen);
                recvSizes.push_back(m_Msg.DataLen);
            }
        }
    }

    // Polls `done` (without taking messages) until it holds or the time is up.
    template <class Pred>
    static bool WaitUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Takes messages until `done` holds or the time is up.
    template <class Pred>
    bool DrainUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return WaitUntil([&] {
            Drain();
            return done();
        }, limit);
    }

    int Count(uint32_t index, int32_t code) const {
        int n = 0;
        for (const Event& e : events) n += (e.index == index && e.code == code) ? 1 : 0;
        return n;
    }
    // Takes messages until the slot has reported `code` `n` times in all.
    bool Await(uint32_t index, int32_t code, int n = 1) {
        return DrainUntil([&] { return Count(index, code) >= n; });
    }
    bool AwaitStat(ENetStatistic id, uint64_t value) {
        return DrainUntil([&] { return m_Engine.GetStatistic(id) == value; });
    }

    std::vector<Event> events;
    std::map<uint32_t, std::string> received;
    std::vector<uint32_t> recvSizes;

private:
    IQZNetService& m_Engine;
    QZNetMsg m_Msg{};
};

}  // namespace MMORPG
