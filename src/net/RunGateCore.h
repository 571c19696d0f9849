#pragma once
// The player gateways' listener and its connection objects: every packet a
// RunGate sends reaches the server core's receive queue stamped
// RUNGATE_TO_BALANCESERVER with the connection's pool index.
#include "net/INetProcess.h"
#include "net/IServerObj.h"

namespace MMORPG {

class RunGate final : public IServerObj {
public:
    static constexpr int kRecorderId = 7;

    RunGate(IQZNetService* engine, uint32_t poolIndex, PacketQueue* recvQueue);
    bool OnGetPack(const tagPackHead& head, const uint8_t* body, int length) override;
};

class RunGateCore final : public INetProcess {
public:
    explicit RunGateCore(PacketQueue* recvQueue, QZNetServicePtr engine = {});
    ~RunGateCore() override;

    void OnClientCreate(IQZNetService& engine, IQZNetClient& client) override;
    void OnClientConnect(IQZNetService& engine, IQZNetClient& client) override;
    void OnRecv(IQZNetService& engine, IQZNetClient& client, uint32_t length, const uint8_t* bytes) override;
    void OnClientDisconnect(IQZNetService& engine, IQZNetClient& client) override;
    void OnIdle(IQZNetService& engine, IQZNetClient& client) override {}
};

}  // namespace MMORPG
