#pragma once
// One listener: owns a network engine, turns its messages into connection
// events, owns one connection object per client slot, and hands the packets
// queued for its peers to their connections.
//
// Threads: ProcessMessages and the connection events run on the server core's
// framing thread (one at a time: CServerCore::ProcessNetMessages), which alone
// touches the object lists. PushDistribute
// and SendAll run on whichever thread routes the server core's packets: it
// hands each packet to its connection object and writes them out at the end
// of its batch, straight to the engine, under the send lock (uncontended: one
// thread routes). CloseAllOnline and FindObject (service code) may be called
// from any thread. The list getters are for that thread, or for display only.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/IQZNetService.h"
#include "net/IServerObj.h"
#include "packet/AIndexList.h"
#include "packet/AList.h"
#include "runtime/SecCounter.h"
#include "runtime/Waker.h"

namespace MMORPG {

class INetProcess {
public:
    // Unsent bytes one connection may hold before the engine closes it as too slow.
    static constexpr int64_t kDefaultMaxSendBuffBytes = 0x20000000;
    // Received packets the receive queue may hold before ProcessMessages takes no
    // more engine messages: the engine then stops reading the sockets whose
    // messages wait (AsioNetClient::kMaxQueuedRecvMsgs) and TCP slows their peers
    // down, so a peer that floods costs bounded memory, not a packet per frame.
    static constexpr int kDefaultMaxRecvQueue = 50000;

    // `engine` defaults to a new engine (tests pass a fake one).
    explicit INetProcess(PacketQueue* recvQueue, QZNetServicePtr engine = {});
    INetProcess(const INetProcess&) = delete;
    INetProcess& operator=(const INetProcess&) = delete;

    virtual void OnClientCreate(IQZNetService& engine, IQZNetClient& client) = 0;
    virtual void OnClientConnect(IQZNetService& engine, IQZNetClient& client) = 0;
    virtual void OnRecv(IQZNetService& engine, IQZNetClient& client, uint32_t length, const uint8_t* bytes) = 0;
    virtual void OnClientDisconnect(IQZNetService& engine, IQZNetClient& client) = 0;
    virtual void OnIdle(IQZNetService& engine, IQZNetClient& client) = 0;
    virtual ~INetProcess();
    virtual void StartThreads() {}
    // Listens on `port` (0: any free port, see GetPort) with `threads` engine threads.
    virtual bool Start(uint16_t port, int32_t threads);
    virtual void Stop();
    virtual bool IsStarted();
    // Bytes per second.
    virtual uint32_t GetRecvRate();
    virtual uint32_t GetSendRate();
    virtual std::string GetRecvText();
    virtual std::string GetSendText();
    // Takes every waiting engine message (at most `limit`) while the receive
    // queue is not full; see the .cpp for what each one does. Returns how many
    // it took.
    virtual int ProcessMessages(int limit = kAllMessages);
    static constexpr int kAllMessages = 1 << 30;
    void SetMaxRecvQueue(int count) { m_MaxRecvQueue.store(count, std::memory_order_relaxed); }
    bool IsRecvQueueFull() const;
    // Writes the packets handed to connections since the last call, one
    // coalesced write per connection. Returns whether bytes went out.
    virtual bool SendAll();
    // Hands a pooled packet to the connection named by its client index and
    // serial (ThreadDispToAllClient); it goes out with the next SendAll.
    virtual bool PushDistribute(MMORPGPacket* packet);
    // The object of pool index i (slots are announced in pool-index order), or null.
    virtual IServerObj* GetObjectByIndex(int i);
    virtual int GetOnlineCount();
    virtual IServerObj* GetOnlineByIndex(int i);

    // Packets handed to connections and not yet written.
    int OutgoingCount();
    // The connection object of a slot, or null. Safe from any thread.
    IServerObj* FindObject(uint32_t poolIndex);
    // Closes every online connection; done by the next ProcessMessages, so any
    // thread may ask for it.
    void CloseAllOnline();
    // The waker of the thread that runs ProcessMessages and SendAll: engine
    // messages, packets to distribute and a close request all wake it. Set
    // before Start.
    void SetWaker(Waker* waker);

    bool IsOnline(const IServerObj* object) const;
    const std::string& GetName() const { return m_Name; }
    uint32_t GetServerType() const { return m_ServerType; }
    uint16_t GetPort() const { return m_Engine->GetPort(); }
    IQZNetService& Engine() const { return *m_Engine; }
    uint64_t GetRecvTotalBytes() const { return m_RecvCounter.GetTotalBytes(); }
    uint64_t GetSendTotalBytes() const { return m_SendCounter.GetTotalBytes(); }

protected:
    void SetName(std::string name) { m_Name = std::move(name); }
    void SetServerType(uint32_t type) { m_ServerType = type; }
    PacketQueue* RecvQueue() const { return m_RecvQueue; }
    // Gives a new slot its object: attached to the client, owned by the listener.
    void AdoptObject(IQZNetClient& client, IServerObj* object);
    static IServerObj* ObjectOf(const IQZNetClient& client) { return static_cast<IServerObj*>(client.GetUserData()); }
    // The header of the packet that tells the services a connection closed.
    static tagPackHead DisconnectHead();

private:
    static uint32_t Key(const IServerObj* object) { return object->GetPoolIndex(); }
    // Each returns false when the rest of the messages must wait for the next call.
    bool Dispatch(const QZNetMsg& msg);
    bool HandleCreate(const QZNetMsg& msg);
    bool HandleConnect(const QZNetMsg& msg);
    bool HandleDisconnect(const QZNetMsg& msg);
    bool HandleRecv(const QZNetMsg& msg);
    bool HandleIdle(const QZNetMsg& msg);
    void CloseOnlineIfAsked();
    // The hand-over of one packet to its connection, or its drop with a log
    // line when that connection is gone. Under m_SendLock.
    bool ThreadDispToAllClient(PacketPtr packet);
    // One write round over the connections with packets: the frame bytes
    // handed to the engine. Under m_SendLock.
    int64_t SendAllClients();

    AList<IServerObj> m_AllObjects{true, 10};
    // Keyed by pool index: one object per slot, so the key names the object.
    AIndexList<IServerObj> m_OnlineClients;
    SecCounter m_RecvCounter{IServerObj::kCounterPeriodMs};
    SecCounter m_SendCounter{IServerObj::kCounterPeriodMs};
    QZNetServicePtr m_Engine;
    PacketQueue* m_RecvQueue;
    std::string m_Name = "INetProcessUnNamed";
    uint32_t m_ServerType = 7;
    std::mutex m_SendLock;
    std::vector<IServerObj*> m_Waiting;  // connections with packets to write; under m_SendLock
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_CloseAllAsked{false};
    std::atomic<int> m_MaxRecvQueue{kDefaultMaxRecvQueue};
    std::atomic<Waker*> m_Waker{nullptr};
    QZNetMsg m_Msg{};  // 4 KiB: kept off the stack
};

}  // namespace MMORPG
