/*
 * SendPack turns each raw head and body into one Sent entry and appends it to packets, which tests
 * then read directly. The other overrides do no I/O: they report success, a running link or an
 * empty script queue, ignore what they are given, or keep the server type and number that the
 * getters return. The mutex covers just the append, so read packets when no sender is active.
 */
#pragma once
// A status link stand-in for the request tests: keeps every packet sent
// through SendPack, as header and body.
#include <mutex>
#include <string>
#include <vector>

#include "packet/tagPackHead.h"
#include "status/ISSLogicProcess.h"

namespace MMORPG {

class FakeStatusLink final : public ISSLogicProcess {
public:
    struct Sent {
        tagPackHead head;
        std::string body;
    };

    bool Start(bool) override { return true; }
    bool Connect(const std::string&, uint16_t) override { return true; }
    bool Run() override { return true; }
    void Stop() override {}
    bool IsRunning() const override { return true; }
    bool SendLogin() override { return true; }
    void SetServerInfo(const char*, int32_t type, int32_t number) override {
        serverType = type;
        serverNumber = number;
    }
    int32_t GetServerType() const override { return serverType; }
    int32_t GetServerNumber() const override { return serverNumber; }
    void SetServerNumber(int32_t number) override { serverNumber = number; }
    int SendPack(const void* head, int headLength, const void* body, int bodyLength) override {
        Sent sent;
        // The entry is built before the lock is taken. Both lengths must be non-negative, since
        // the cast turns -1 into a huge size_t.
        sent.head.ReadFromBuffer(head, static_cast<size_t>(headLength));
        sent.body.assign(static_cast<const char*>(body), static_cast<size_t>(bodyLength));
        std::lock_guard lock(mutex);
        packets.push_back(std::move(sent));
        return 1;
    }
    bool ProcessScriptQueue() override { return false; }
    int PushScriptPacket(PacketPtr) override { return 0; }
    int ScriptQueueCount() override { return 0; }
    void SetRequestHandler(StatusRequestFunc) override {}
    void SetRequestOption(int32_t) override {}
    void SetStopping(bool) override {}
    bool IsStopping() const override { return false; }

    int32_t serverType = 5;
    int32_t serverNumber = 1;
    std::mutex mutex;
    std::vector<Sent> packets;
};

}  // namespace MMORPG
