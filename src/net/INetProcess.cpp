/*
 * Connects the network engine with the server objects that stand for its connections.
 * ProcessMessages pulls engine messages and dispatches them: a connect puts the slot's object on
 * the online list, a disconnect takes it off, and received data goes to the derived class's
 * callbacks. In the other direction PushDistribute queues packets on objects and notes those
 * objects in m_Waiting, and SendAll writes the queues out. Both sending calls hold m_SendLock.
 */
#include "net/INetProcess.h"

#include <system_error>

#include "net/SourceText.h"
#include "packet/ByteIO.h"
#include "packet/PacketTypes.h"
#include "runtime/Log.h"

namespace MMORPG {

INetProcess::INetProcess(PacketQueue* recvQueue, QZNetServicePtr engine)
    : m_Engine(engine ? std::move(engine) : QZNetServicePtr(GetQZNetServiceInstance())), m_RecvQueue(recvQueue) {
    // Applies to an engine passed in as well, replacing a limit its creator may have set.
    m_Engine->SetOption(nopMaxSendBuffBytes, kDefaultMaxSendBuffBytes);
}

INetProcess::~INetProcess() {
    if (m_Engine->IsStarted()) m_Engine->EngineStop();
    // The engine's clients point at the objects: the engine goes first.
    m_Engine.reset();
    m_OnlineClients.Clear();
    m_AllObjects.Clear();
}

bool INetProcess::Start(uint16_t port, int32_t threads) {
    // Set before the engine starts, because SendAllClients writes nothing while it is false.
    m_Running = true;
    return m_Engine->EngineStart(port, threads);
}

void INetProcess::Stop() {
    // Cleared first, so that no new send round writes to an engine that is shutting down.
    m_Running = false;
    m_Engine->EngineStop();
}

bool INetProcess::IsStarted() { return m_Engine->IsStarted(); }

uint32_t INetProcess::GetRecvRate() { return m_RecvCounter.GetBytesRate(); }
uint32_t INetProcess::GetSendRate() { return m_SendCounter.GetBytesRate(); }
std::string INetProcess::GetRecvText() { return m_RecvCounter.ToText(); }

std::string INetProcess::GetSendText() {
    return SafeFormat("%s(%0.2f kb)(Commit:%0.2f kb)", m_SendCounter.ToText(),
                      static_cast<double>(m_Engine->GetStatistic(nsSendTotalByte)) / 1024.0,
                      static_cast<double>(m_Engine->GetStatistic(nsCommitSendTotalByte)) / 1024.0);
}

// ---- engine messages -------------------------------------------------------

int INetProcess::ProcessMessages(int limit) {
    // Comes before the loop, so a close request is served even when the receive queue is full or
    // `limit` is 0.
    CloseOnlineIfAsked();
    int taken = 0;
    // GetMessage has to be tested last: it takes a message out of the engine, which would be lost
    // if a later condition then ended the loop. While the receive queue is full, messages stay in
    // the engine.
    while (taken < limit && !IsRecvQueueFull() && m_Engine->GetMessage(m_Msg)) {
        ++taken;
        // A handler that returns false ends this round early; its message is already consumed and
        // counted.
        if (!Dispatch(m_Msg)) break;
    }
    return taken;
}

bool INetProcess::IsRecvQueueFull() const {
    return m_RecvQueue && m_RecvQueue->Count() >= m_MaxRecvQueue.load(std::memory_order_relaxed);
}

bool INetProcess::Dispatch(const QZNetMsg& msg) {
    switch (msg.Code) {
        case NET_MSG_ON_CLIENTCREATE: return HandleCreate(msg);
        case NET_MSG_ON_CLIENTCONNECT: return HandleConnect(msg);
        case NET_MSG_ON_RECV: return HandleRecv(msg);
        case NET_MSG_ON_IDLE: return HandleIdle(msg);
        // An unknown code is skipped as handled, so it does not end the round.
        default: return IsNetDisconnectCode(msg.Code) ? HandleDisconnect(msg) : true;
    }
}

bool INetProcess::HandleCreate(const QZNetMsg& msg) {
    IQZNetClient* client = m_Engine->GetClient(msg.PoolIndex);
    if (!client) return false;
    OnClientCreate(*m_Engine, *client);
    return true;
}

bool INetProcess::HandleConnect(const QZNetMsg& msg) {
    IQZNetClient* client = m_Engine->GetClient(msg.PoolIndex);
    if (!client) {
        GetLog()->Warn("NET_MSG_ON_CLIENTCONNECT curQZNetClient == NULL");
        return false;
    }
    IServerObj* object = ObjectOf(*client);
    if (!object) {
        GetLog()->Warn("NET_MSG_ON_CLIENTCONNECT curServerObj == NULL");
        return false;
    }
    // The previous connection's disconnect has not been processed yet, so the object still belongs
    // to it and the new connection is turned away.
    if (IsOnline(object)) {
        m_Engine->CloseClient(msg.PoolIndex);
        GetLog()->Debug("如果客户端连接上来, 这个时候此信道的内容还未清空, 那么断开这个连接, 当前socketID = %d, poolIndex = %d",
                        client->GetSocket(), msg.PoolIndex);
        return false;
    }
    // The object stays with the slot and is reused, so what the last connection left is reset
    // before the new serial is set.
    object->Reset();
    object->BeginConnection(client->GetConnectionSerial());
    // Done before the callback, so that OnClientConnect already finds the object online.
    if (!m_OnlineClients.AddEx(Key(object), object)) {
        GetLog()->Warn("NET_MSG_ON_CLIENTCONNECT m_OnlineClients.AddEx Fail");
        return false;
    }
    OnClientConnect(*m_Engine, *client);
    return true;
}

bool INetProcess::HandleDisconnect(const QZNetMsg& msg) {
    IQZNetClient* client = m_Engine->GetClient(msg.PoolIndex);
    if (!client) {
        GetLog()->Warn("NET_MSG_ON_CONNECT_ERROR curQZNetClient == NULL");
        return false;
    }
    IServerObj* object = ObjectOf(*client);
    // A connection that never got onto the list, or has already left it, causes no callback, so
    // OnClientDisconnect is paired with a completed connect.
    if (object && IsOnline(object)) {
        object->Reset();
        m_OnlineClients.DeleteByKey(Key(object));
        OnClientDisconnect(*m_Engine, *client);
    }
    return true;
}

bool INetProcess::HandleRecv(const QZNetMsg& msg) {
    // Counted before the client lookup, so bytes for a missing client still show in the receive
    // rate.
    m_RecvCounter.AddBytes(msg.DataLen);
    IQZNetClient* client = m_Engine->GetClient(msg.PoolIndex);
    if (!client) return false;
    OnRecv(*m_Engine, *client, msg.DataLen, msg.Data);
    return true;
}

bool INetProcess::HandleIdle(const QZNetMsg& msg) {
    IQZNetClient* client = m_Engine->GetClient(msg.PoolIndex);
    if (!client) return false;
    OnIdle(*m_Engine, *client);
    return true;
}

void INetProcess::CloseAllOnline() {
    // Only leaves a request: the online list is walked by the thread that runs ProcessMessages.
    // The wake-up below keeps the request from waiting for the next network message.
    m_CloseAllAsked = true;
    if (Waker* waker = m_Waker.load(std::memory_order_relaxed)) waker->Wake();
}

void INetProcess::SetWaker(Waker* waker) {
    m_Waker.store(waker, std::memory_order_relaxed);
    m_Engine->SetMessageWaker(waker);
}

void INetProcess::CloseOnlineIfAsked() {
    // Reading and clearing are one step, so a request made during the walk below stays set for the
    // next round.
    if (!m_CloseAllAsked.exchange(false)) return;
    for (int i = 0; i < m_OnlineClients.GetCount(); ++i) m_OnlineClients.GetByIndex(i)->CloseClient();
}

// ---- sending (the routing thread, under m_SendLock) ---------------------------

bool INetProcess::PushDistribute(MMORPGPacket* packet) {
    // Owned before anything can fail, so a refused packet is freed on return.
    PacketPtr owned(packet);
    std::lock_guard lock(m_SendLock);
    return ThreadDispToAllClient(std::move(owned));
}

bool INetProcess::SendAll() {
    std::lock_guard lock(m_SendLock);
    return SendAllClients() > 0;
}

// The engine's view of the slot decides, not the framing thread's: a
// connection is served from the moment the engine opened it.
bool INetProcess::ThreadDispToAllClient(PacketPtr packet) {
    IQZNetClient* client = m_Engine->GetClient(packet->GetClientIndex());
    IServerObj* object = client ? ObjectOf(*client) : nullptr;
    const uint32_t named = packet->GetClientSerial();
    const uint32_t current = client ? client->GetConnectionSerial() : kAnyConnection;
    if (object && client->IsValid() && (named == kAnyConnection || named == current)) {
        // A packet that named no connection is tied to the one it was accepted for.
        packet->SetClientSerial(current);
        // Must be tested before the push. Three packets in a row see counts 0, 1 and 2, so the
        // object is listed once.
        if (object->SendQueueCount() == 0) m_Waiting.push_back(object);
        object->PushSend(packet.release());
        return true;
    }
    // A closed connection's packets are dropped here, not written to whoever
    // the slot serves next.
    const auto frame = packet->GetSendData();
    // With a valid client and an object, only the serial can have differed, for example a packet
    // for connection 7 when the slot now serves 8. Otherwise the slot has no client or object, or
    // is not connected.
    if (object && client->IsValid())
        GetLog()->Warn("ThreadDispToAllClient packet for a closed connection (poolIndex = %u, connection %u, now %u):%s",
                       packet->GetClientIndex(), named, current, HexDump(frame.data(), frame.size()));
    else GetLog()->Warn("ThreadDispToAllClient error packet:%s", HexDump(frame.data(), frame.size()));
    return false;
}

int64_t INetProcess::SendAllClients() {
    // Returns before m_Waiting is cleared, so the listed objects remain for a later round.
    if (!m_Running) return 0;
    int64_t written = 0;
    for (IServerObj* object : m_Waiting) {
        // An object's queue may have been emptied since it was listed.
        if (object->SendQueueCount() == 0) continue;
        if (object->SendQueued()) {
            m_SendCounter.AddBytes(static_cast<uint32_t>(object->GetRoundBytes()));
            written += object->GetRoundBytes();
            // Cleared once counted, or the next round would add the same bytes again.
            object->ClearRoundBytes();
        } else {
            // A failure concerns this object alone; the loop goes on with the others.
            GetLog()->Warn("%s, send error : %s", SourceText(), object->GetLastErrorText());
            object->ResetSend();
        }
    }
    // Nothing can have been listed during the round, as PushDistribute needs the lock that SendAll
    // holds.
    m_Waiting.clear();
    return written;
}

int INetProcess::OutgoingCount() {
    std::lock_guard lock(m_SendLock);
    int queued = 0;
    // Looking at m_Waiting is enough, since an object is listed there when its first packet is
    // queued.
    for (IServerObj* object : m_Waiting) queued += object->SendQueueCount();
    return queued;
}

// ---- objects ---------------------------------------------------------------

IServerObj* INetProcess::FindObject(uint32_t poolIndex) {
    IQZNetClient* client = m_Engine->GetClient(poolIndex);
    return client ? ObjectOf(*client) : nullptr;
}

IServerObj* INetProcess::GetObjectByIndex(int i) { return m_AllObjects.GetByIndex(i); }
int INetProcess::GetOnlineCount() { return m_OnlineClients.GetCount(); }
IServerObj* INetProcess::GetOnlineByIndex(int i) { return m_OnlineClients.GetByIndex(i); }

// Comparing the pointer means that another object found under the same key does not count as this
// one.
bool INetProcess::IsOnline(const IServerObj* object) const { return m_OnlineClients.Find(Key(object)) == object; }

void INetProcess::AdoptObject(IQZNetClient& client, IServerObj* object) {
    client.SetUserData(object);
    m_AllObjects.Add(object);
}

tagPackHead INetProcess::DisconnectHead() {
    tagPackHead head;
    head.SessionID = 0;
    head.PlayerIndex = 0xFFFF;
    head.Type = atDisconnect;
    head.DestServerType = 0;
    head.SrcServerType = 0;
    return head;
}

}  // namespace MMORPG
