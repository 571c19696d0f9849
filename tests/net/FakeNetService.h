#pragma once
// A scripted engine for listener tests that need message orders a real engine
// never produces (a second connect, messages for unknown slots) or writes that
// fail on demand. Messages are queued by the test; writes are recorded.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/IQZNetService.h"

namespace MMORPG {

class FakeNetClient final : public IQZNetClient {
public:
    explicit FakeNetClient(uint32_t index) : m_Index(index) {}
    uint32_t GetPoolIndex() const override { return m_Index; }
    void* GetUserData() const override { return m_UserData; }
    void SetUserData(void* data) override { m_UserData = data; }
    int GetSocket() const override { return 100 + static_cast<int>(m_Index); }
    std::string GetIP() const override { return "10.0.0.9"; }
    bool IsValid() const override { return valid; }
    uint64_t RemainSendBuffLen() const override { return 0; }
    uint64_t CommitSendBuffLen() const override { return 0; }
    bool IsSendPending() const override { return false; }
    bool IsWaitClose() const override { return false; }
    uint32_t GetRecvIdleTime() const override { return 0; }
    uint32_t GetConnectionSerial() const override { return serial; }

    bool valid = true;
    uint32_t serial = 0;  // counts the connects queued for the slot

private:
    uint32_t m_Index;
    void* m_UserData = nullptr;
};

class FakeNetService final : public IQZNetService {
public:
    // Makes slot `index` (slots must be made in order) and queues its 109.
    FakeNetClient& Announce(uint32_t index) {
        clients.push_back(std::make_unique<FakeNetClient>(index));
        Queue(index, NET_MSG_ON_CLIENTCREATE);
        return *clients.back();
    }
    void Queue(uint32_t index, int32_t code, const std::string& data = {}) {
        QZNetMsg m{};
        m.PoolIndex = index;
        m.Code = code;
        m.DataLen = static_cast<uint32_t>(data.size());
        data.copy(reinterpret_cast<char*>(m.Data), data.size());
        messages.push_back(m);
        if (code == NET_MSG_ON_CLIENTCONNECT && index < clients.size()) ++clients[index]->serial;
    }
    // Everything SendTo accepted for a slot, joined.
    std::string SentTo(uint32_t index) const {
        std::string all;
        for (const auto& [i, bytes] : sent) all += i == index ? bytes : std::string();
        return all;
    }

    bool EngineStart(uint16_t, int32_t) override { return started = true; }
    void EngineStop() override { started = false; }
    IQZNetClient* GetClient(uint32_t index) override { return index < clients.size() ? clients[index].get() : nullptr; }
    bool GetMessage(QZNetMsg& msg) override {
        if (messages.empty()) return false;
        msg = messages.front();
        messages.pop_front();
        return true;
    }
    bool SendTo(uint32_t index, const void* data, uint32_t length) override {
        return SendToConnection(index, kAnyConnection, data, length);
    }
    bool SendToConnection(uint32_t index, uint32_t serial, const void* data, uint32_t length) override {
        ++sendCalls;
        if (refuseSends || index >= clients.size() || !clients[index]->valid) return false;
        if (serial != kAnyConnection && serial != clients[index]->serial) return false;
        sent.emplace_back(index, std::string(static_cast<const char*>(data), length));
        return true;
    }
    void CloseClient(uint32_t index) override { closed.push_back(index); }
    bool IsStarted() const override { return started; }
    // Statistic n reads n KiB, so a caption shows which ids it used.
    uint64_t GetStatistic(int32_t id) const override { return static_cast<uint64_t>(id) * 1024; }
    void SetOption(int32_t id, int64_t value) override { options.emplace_back(id, value); }
    int64_t GetOption(int32_t) const override { return 0; }
    uint16_t GetPort() const override { return 0; }
    void SetMessageWaker(Waker* w) override { waker = w; }
    void Release() override { delete this; }

    std::deque<QZNetMsg> messages;
    std::vector<std::unique_ptr<FakeNetClient>> clients;
    std::vector<std::pair<uint32_t, std::string>> sent;
    std::vector<uint32_t> closed;
    std::vector<std::pair<int32_t, int64_t>> options;
    int sendCalls = 0;
    bool refuseSends = false;
    bool started = false;
    Waker* waker = nullptr;
};

}  // namespace MMORPG
