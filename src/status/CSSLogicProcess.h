#pragma once
// The status link: announces the route server to the status server, keeps the
// link alive with a heartbeat every minute, and answers its requests on the
// worker thread "ThreadProcessSSRequest". Requests neither the route server
// nor the optional request library answer go to the status script.
//
// Threads: the console thread calls Start, Connect, Run, Stop and the
// setters; the worker runs the requests, the figures and the script (the
// only caller of the script host once the link runs); SendPack from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "packet/CThreadQueue.h"
#include "runtime/Waker.h"
#include "status/CProcessStatusRequest.h"
#include "status/ISSLogicProcess.h"
#include "status/StatusNetCore.h"

namespace MMORPG {

class CSSLogicProcess final : public ISSLogicProcess {
public:
    static constexpr const char* kWorkerName = "ThreadProcessSSRequest";
    static constexpr uint32_t kHeartbeatIntervalMs = 60000;
    static constexpr uint32_t kDisconnectedRestMs = 500;
    static constexpr size_t kMaxServerName = 59;
    static constexpr const char* kScriptFile = "ProcessServerStatus.py";
    static constexpr const char* kScriptFunction = "ServerStatusOnCommand";
    // Requests waiting for the script; beyond it a new one is dropped with a log line.
    static constexpr int kMaxScriptQueue = 4096;

    CSSLogicProcess();
    ~CSSLogicProcess() override;
    CSSLogicProcess(const CSSLogicProcess&) = delete;
    CSSLogicProcess& operator=(const CSSLogicProcess&) = delete;

    bool Start(bool enableScript) override;
    bool Connect(const std::string& address, uint16_t port) override;
    bool Run() override;
    void Stop() override;
    bool IsRunning() const override { return !m_Stopping.load(); }
    bool SendLogin() override;
    void SetServerInfo(const char* name, int32_t serverType, int32_t serverNumber) override;
    int32_t GetServerType() const override { return m_ServerType.load(); }
    int32_t GetServerNumber() const override { return m_ServerNumber.load(); }
    void SetServerNumber(int32_t number) override { m_ServerNumber.store(number); }
    int SendPack(const void* head, int headLength, const void* body, int bodyLength) override;
    bool ProcessScriptQueue() override;
    int PushScriptPacket(PacketPtr packet) override;
    int ScriptQueueCount() override;
    void SetRequestHandler(StatusRequestFunc handler) override { m_Request.SetHandler(std::move(handler)); }
    void SetRequestOption(int32_t value) override { m_Request.SetOption(value); }
    void SetStopping(bool stopping) override { m_Stopping.store(stopping); }
    bool IsStopping() const override { return m_Stopping.load(); }

    const std::string& GetAddress() const { return m_Address; }
    StatusNetCore& Net() { return m_Net; }
    CProcessStatusRequest& Requests() { return m_Request; }
    // The C send function the request library is given, with this link as its argument.
    static int SendPackFunc(void* link, const void* head, int headLength, const void* body, int bodyLength);

private:
    void WorkerMain();
    // One pass of the worker; false when it found nothing to do.
    bool WorkerPass();
    void SendHeartbeat();
    void ProcessReceived();
    void Rest(uint32_t ms);
    // Until the heartbeat or the figures are due, from `now`.
    uint32_t MsUntilNextJob(uint32_t now) const;
    void JoinWorker();

    std::string m_Address;
    uint32_t m_LastHeartbeat;
    CThreadQueue<MMORPGPacket> m_ScriptQueue;
    CProcessStatusRequest m_Request{*this};
    std::atomic<bool> m_ScriptEnabled{false};
    mutable std::mutex m_NameLock;
    std::string m_ServerName;
    std::atomic<int32_t> m_ServerType{0};
    std::atomic<int32_t> m_ServerNumber{0};
    std::atomic<bool> m_Stopping{true};

    // The worker is made at Start and waits there until Run or Stop releases it.
    std::thread m_Worker;
    std::mutex m_GateLock;
    std::condition_variable m_Gate;
    bool m_Released = false;
    Waker m_WorkerWaker;  // a received request or Stop ends the worker's rest

    StatusNetCore m_Net;  // last: its threads end first
};

}  // namespace MMORPG
