#pragma once
// The status-server transport: one TCP link in the framing of the center-gate
// link (magic, 32-bit length, 9-byte header and body), built on the same
// outbound client. It reconnects once a second while it is on, and reports
// NeedLogin after every reconnection so that the worker announces the server
// again; the first connection is announced by whoever called Connect.
//
// Threads: its receive and send threads belong to a thread registry of its
// own ("StatusNetCore_RecvThread", "StatusNetCore_SendThread"), so the
// console's stop of the game threads does not touch them; StartWork starts
// them and Close ends them. Send, PopPacket and RecvCount may be called from
// any thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "net/VoServerClient.h"
#include "packet/CThreadQueue.h"
#include "packet/MMORPGPacketPool.h"
#include "runtime/ThreadManager.h"

namespace MMORPG {

class StatusNetCore final : private VoServerClient {
public:
    // Received packets that wait for the worker, and packets that wait to be
    // sent; beyond either a new one is dropped with a log line, so a flooding
    // or a stuck status server cannot take the memory.
    static constexpr int kMaxWaitingPackets = 4096;
    using VoServerClient::kReconnectIntervalMs;

    StatusNetCore();
    ~StatusNetCore() override;
    StatusNetCore(const StatusNetCore&) = delete;
    StatusNetCore& operator=(const StatusNetCore&) = delete;

    bool Init() { return true; }
    // Connects at once; false when the status server is not there.
    bool Connect(const std::string& ip, uint16_t port);
    // Starts the receive and send threads.
    bool StartWork();
    // Closes the link for good and ends the threads; waiting packets go back to the pool.
    void Close();
    bool IsConnected() const { return VoServerClient::IsConnected(); }
    bool NeedLogin() const { return m_NeedLogin.load(); }
    void LoginDone() { m_NeedLogin.store(false); }
    // Queues one packet made of a 9-byte header and a body; false when the
    // link is down, or (with a log line) when the header is not 9 bytes or
    // kMaxWaitingPackets wait to be sent already.
    bool Send(const void* head, int headLength, const void* body, int bodyLength);
    // The next received packet, or null.
    PacketPtr PopPacket() { return m_Received.Take(); }
    int RecvCount() { return m_Received.Count(); }
    // Woken by every received packet (the worker's rest ends with it).
    void SetRecvWaker(Waker* waker) { m_Received.SetWaker(waker); }
    void Release() {}

    SecCounter& RecvCounter() { return GetRecvCounter(); }
    SecCounter& SendCounter() { return GetSendCounter(); }

private:
    void OnGetPack(const tagPackHead& head, const uint8_t* body, int length) override;
    bool Reconnect() override;

    ThreadManager m_Threads;
    CThreadQueue<MMORPGPacket> m_Received;
    std::atomic<bool> m_NeedLogin{false};
    std::atomic<bool> m_DropLogged{false};
    std::atomic<bool> m_SendDropLogged{false};
};

}  // namespace MMORPG
