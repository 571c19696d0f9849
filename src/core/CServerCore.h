#pragma once
// The route server's three links and the two queues that join them to the
// central service. Everything the RunGates, the map servers and the center gate
// send lands in the receive queue; everything the services send is routed by
// its direction to the link that writes it: at once when the sender is the
// thread named by RouteOnThisThread (the scheduler's), otherwise through the
// send queue, out of which "ServerCoreSendThread" routes it. A packet for a
// RunGate or a map server is handed to its connection by the routing thread,
// which writes what it routed to the engine with SendAll at the end of its
// batch (the scheduler after each pass, the send thread after each round).
//
// Threads: the send thread runs SendRound; whoever frames the listeners'
// engine messages runs ProcessNetMessages (the central service's scheduler,
// and its packet-process thread while traffic is heavy: one at a time, under
// the framing lock); the center-gate link has its own two threads; PushSend
// and TakeRecv may be called from any thread. The registered threads point at
// this object: end them (ThreadManager::ExitAll) before destroying it.
//
// Nobody polls: the send thread sleeps until a push to the send queue wakes
// it, the framing thread until an engine message or a close request does
// (SetNetWaker), and a push to the receive queue wakes whoever takes the
// received packets (SetRecvWaker).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/PackGrade.h"
#include "net/CenterGateServerCore.h"
#include "net/MapServerCore.h"
#include "net/RunGateCore.h"
#include "packet/CThreadQueue.h"
#include "packet/MMORPGPacket.h"
#include "runtime/SecCounter.h"
#include "runtime/ThreadManager.h"

namespace MMORPG {

class CServerCore {
public:
    static constexpr uint32_t kCounterPeriodMs = 1000;
    static constexpr const char* kSendThreadName = "ServerCoreSendThread";
    // How long a woken thread sleeps at most when nothing wakes it: only its
    // CPU figure for the thread list is refreshed then.
    static constexpr int32_t kIdleSleepMs = 1000;
    static constexpr int kSendBatch = 4096;
    // How long the packet-process thread waits for the service to take received
    // packets while the receive queue is full (INetProcess::kDefaultMaxRecvQueue).
    static constexpr int32_t kRecvQueueFullSleepMs = 1;

    explicit CServerCore(ThreadManager& threads = ThreadManager::Instance());
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;
    virtual ~CServerCore();

    // Connects the center gate, then listens for RunGates and map servers (a
    // port of 0 takes any free one). A failing step undoes the earlier ones.
    virtual bool Start(uint16_t runGatePort, int32_t runGateThreads, uint16_t mapServerPort, int32_t mapServerThreads,
                       const std::string& centerGateIP, uint16_t centerGatePort);
    virtual void Stop();

    // Registers the send thread (once) and the links' threads with the thread
    // manager, which starts them.
    void StartThreads();
    // Both listeners' engine messages: connections, closes, and the framing
    // of what they read into the receive queue. One thread at a time does it,
    // so a connection's packets and notices keep their order; a call that
    // finds another thread at it returns 0 at once. Returns how many engine
    // messages it took, so the caller can loop while busy. `limit` bounds the
    // messages taken from each listener.
    int ProcessNetMessages(int limit = INetProcess::kAllMessages);
    // The routing thread's, at the end of a batch: writes what it handed to
    // the listeners' connections and hands its batch for the center-gate link
    // over to the link's send thread. Returns whether bytes went out.
    bool SendAll();
    // The receive queue holds its bound: the listeners take no engine messages.
    bool IsRecvQueueFull() const { return m_RunGateCore.IsRecvQueueFull(); }
    // Sets the bound for both listeners (tests make it small).
    void SetMaxRecvQueue(int count);

    // Queues a pooled packet for sending when both its server types are valid
    // (1 to 13). A refused packet goes back to the pool; false then. On the
    // thread that called RouteOnThisThread the packet skips the send queue and
    // is routed at once, counted as the send thread counts it.
    bool PushSend(MMORPGPacket* packet);
    // The calling thread routes the packets it pushes itself: the scheduler
    // thread, which makes nearly all of them, saves a hand-off to the send
    // thread and back. Each thread's packets keep their order either way, and
    // the send thread still routes those of every other thread.
    void RouteOnThisThread();
    // Hands a packet straight to the center-gate link, uncounted (the
    // service's heartbeats and announcements to the servers behind it). From
    // the routing thread it joins that thread's batch for the link, so the
    // thread's packets keep their order.
    void PushToCenterGate(MMORPGPacket* packet);
    // Every received packet waiting, counted, in order onto the back of `into`.
    void TakeRecv(std::vector<PacketPtr>& into);
    // How many of the taken packets the caller has not handed on yet: they
    // still count against the receive queue's bound (INetProcess::IsRecvQueueFull).
    void SetRecvHeld(int count) { m_RecvQueue.SetHeld(count); }

    void SetGrading(bool on) { m_Grading.store(on, std::memory_order_relaxed); }
    bool IsGrading() const { return m_Grading.load(std::memory_order_relaxed); }
    PackGrade& GetPackGrade() { return m_PackGradeArry; }

    // One round of the send thread: routes the queued packets, up to
    // kSendBatch; returns 0 when more may wait, else how long to sleep (a push
    // ends the sleep).
    int32_t SendRound();

    // For the console.
    RunGateCore& GetRunGateCore() { return m_RunGateCore; }
    MapServerCore& GetMapServerCore() { return m_MapServerCore; }
    CenterGateServerCore& GetCenterGateCore() { return m_CenterGateCore; }
    int GetSendQueueCount() { return m_SendQueue.Count(); }
    int GetRecvQueueCount() { return m_RecvQueue.Count(); }
    // The queue itself, for a consumer that takes the pooled packets (and
    // counts nothing); the services go through TakeRecv.
    CThreadQueue<MMORPGPacket>& GetRecvQueue() { return m_RecvQueue; }
    // The send queue itself, for tests that read what the services handed over.
    CThreadQueue<MMORPGPacket>& GetSendQueue() { return m_SendQueue; }
    // The consumer of the receive queue sleeps on this waker (set before Start).
    void SetRecvWaker(Waker* waker) { m_RecvQueue.SetWaker(waker); }
    // Engine messages and close requests wake this waker's thread: the
    // packet-process waker below unless the owner names another (before Start).
    void SetNetWaker(Waker* waker);
    // The packet-process thread sleeps on this one.
    Waker& GetPackProcessWaker() { return m_PackProcessWaker; }
    SecCounter& GetRecvCounter() { return m_RecvCounter; }
    SecCounter& GetSendCounter() { return m_SendCounter; }

private:
    void Grade(const MMORPGPacket& packet);
    // Hands a packet to the link of its direction.
    void Route(MMORPGPacket* packet);
    // The same, counted and graded as a sent packet.
    void RouteCounted(MMORPGPacket* packet);
    // The calling thread is the one RouteOnThisThread named.
    bool IsRoutingThread() const;
    // The routing thread's gathered packets to the center-gate link, in one push.
    void HandBatchToCenterGate();

    // The wakers and queues come first: the links hold pointers to them, so
    // they must outlive the links.
    Waker m_SendWaker;
    Waker m_PackProcessWaker;
    CThreadQueue<MMORPGPacket> m_SendQueue;
    CThreadQueue<MMORPGPacket> m_RecvQueue;
    RunGateCore m_RunGateCore{&m_RecvQueue};
    MapServerCore m_MapServerCore{&m_RecvQueue};
    CenterGateServerCore m_CenterGateCore;
    // The frames of the routing thread's packets for the center-gate link since
    // its last SendAll (the packets are back in the pool): the link takes them
    // in one push. Room for more than
    // kKeepCenterGateBatch goes back after the surge that grew it.
    static constexpr size_t kKeepCenterGateBatch = 4096;
    LinkFrames m_CenterGateBatch;
    // Held while a thread runs ProcessNetMessages.
    std::mutex m_FramingLock;
    SecCounter m_RecvCounter{kCounterPeriodMs};
    SecCounter m_SendCounter{kCounterPeriodMs};
    std::atomic<bool> m_Grading{false};
    PackGrade m_PackGradeArry;

    ThreadManager& m_Threads;
};

}  // namespace MMORPG
