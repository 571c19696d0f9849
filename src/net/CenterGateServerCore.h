#pragma once
// The route server's link to the center gate. Every packet received becomes a
// pooled packet with direction CENTERGATESERVER_TO_RAZOZIDAZIZ in the server
// core's receive queue; the link tells the services about its own state with
// internal packets in the same queue: atDisconnect when it drops, and
// atConnectResult (tagConnectOk) when it connects (1) or reconnects (0).
//
// While the center gate stays away the link retries once a second and writes
// the "Reconnect CenterGateServer failed!" line at most once a minute.
#include <cstdint>
#include <string>
#include <vector>

#include "net/VoServerClient.h"
#include "packet/CThreadQueue.h"
#include "packet/MMORPGPacket.h"

namespace MMORPG {

class CenterGateServerCore : public VoServerClient {
public:
    static constexpr uint32_t kFailLogIntervalMs = 60000;

    explicit CenterGateServerCore(CThreadQueue<MMORPGPacket>* recvPackQueue,
                                  ThreadManager& threads = ThreadManager::Instance());

    void OnGetPack(const tagPackHead& head, const uint8_t* body, int length) override;
    void OnReadDone() override;
    void OnDisconnected() override;
    bool Connect(const std::string& ip, uint16_t port) override;
    bool Reconnect() override;

private:
    // An internal packet of the link (empty body when `body` is null).
    void PushInner(uint8_t type, const void* body, int length);
    void PushConnectResult(uint8_t result);
    bool FailLogDue();

    CThreadQueue<MMORPGPacket>* const m_pRecvPackQueue;
    std::vector<PacketPtr> m_ReadBatch;  // receive thread: the packets of the read being framed
    // Written under the link lock (Reconnect runs under it).
    bool m_FailLogged = false;
    uint32_t m_LastFailLog = 0;
};

}  // namespace MMORPG
