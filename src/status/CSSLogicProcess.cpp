/*
 * Runs the status link's worker thread and the calls that control it. Start creates the thread but
 * holds it at a gate; Run clears the stop flag, opens the gate and starts the network. A connected
 * pass logs in if needed, sends a due heartbeat, refreshes the figures and drains received packets
 * through m_Request, which answers them or leaves them for the script queue. With nothing
 * received, the worker rests until a packet, a stop or the next timed job. Stop raises the flag
 * before it wakes and joins the worker, and closes the network last.
 */
#include "status/CSSLogicProcess.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "packet/tagPackHead.h"
#include "records/StatusRecords.h"
#include "runtime/Clock.h"
#include "runtime/CrashReporter.h"
#include "runtime/Log.h"
#include "status/StatusScript.h"

namespace MMORPG {

// Counting from construction puts the first heartbeat a full interval later.
CSSLogicProcess::CSSLogicProcess() : m_LastHeartbeat(GetTickMs()) { m_Net.SetRecvWaker(&m_WorkerWaker); }

CSSLogicProcess::~CSSLogicProcess() {
    // The flag has to be up before JoinWorker, or a running worker would go on looping and the
    // join would not return.
    m_Stopping.store(true);
    JoinWorker();
    ForgetStatusScriptLink(this);
    if (m_Net.IsConnected()) m_Net.Close();
}

// ---- console operations ---------------------------------------------------

bool CSSLogicProcess::Start(bool enableScript) {
    m_ScriptEnabled.store(enableScript);
    if (enableScript) RegisterStatusScriptModule(this);
    JoinWorker();  // the worker of an earlier run
    {
        std::lock_guard lock(m_GateLock);
        // JoinWorker leaves the gate open, so it is shut again before the new thread exists;
        // otherwise that thread would not wait for Run.
        m_Released = false;
    }
    try {
        m_Worker = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error& e) {
        // m_Worker stays unjoinable here, which makes a later Run return false and Stop do
        // nothing.
        GetLog()->Fatal("Thread:ThreadProcessSSRequest Creation Failed GetLastError() = %d", e.code().value());
        return false;
    }
    return m_Net.Init();
}

bool CSSLogicProcess::Connect(const std::string& address, uint16_t port) {
    m_Address = address;
    return m_Net.Connect(address, port);
}

bool CSSLogicProcess::Run() {
    if (!m_Worker.joinable()) return false;
    // Cleared before the gate opens: the worker tests the flag right after it and would exit at
    // once if it were still set.
    m_Stopping.store(false);
    {
        std::lock_guard lock(m_GateLock);
        m_Released = true;
    }
    m_Gate.notify_one();
    return m_Net.StartWork();
}

void CSSLogicProcess::Stop() {
    if (!m_Worker.joinable()) return;
    m_Stopping.store(true);
    GetLog()->Warn("Begin wait SSProcess thread end");
    JoinWorker();
    GetLog()->Warn("exit wait  SSProcess thread end");
    // The worker sends and receives on m_Net, so it is joined before the network closes.
    m_Net.Close();
}

// Wakes the worker from either place it can wait, the gate or its rest, then joins it. It does not
// raise m_Stopping itself, so callers rely on that flag being set for the loop to end.
void CSSLogicProcess::JoinWorker() {
    if (!m_Worker.joinable()) return;
    {
        std::lock_guard lock(m_GateLock);
        m_Released = true;  // a worker still waiting for Run is let go, and sees the stop
    }
    m_Gate.notify_one();
    m_WorkerWaker.Wake();
    m_Worker.join();
}

void CSSLogicProcess::SetServerInfo(const char* name, int32_t serverType, int32_t serverNumber) {
    if (name == nullptr) return;
    {
        std::lock_guard lock(m_NameLock);
        // strnlen reads at most 59 bytes, so a name without a terminator is cut there, and the
        // length fits the one-byte NameLen in SendLogin.
        m_ServerName.assign(name, strnlen(name, kMaxServerName));
    }
    m_ServerType.store(serverType);
    m_ServerNumber.store(serverNumber);
}

// ---- sending ----------------------------------------------------------------

bool CSSLogicProcess::SendLogin() {
    tagSVSTServerLogin login;
    {
        // The lock covers just the copy and is not held during the send.
        std::lock_guard lock(m_NameLock);
        login.Name = m_ServerName;
    }
    login.NameLen = static_cast<uint8_t>(login.Name.size());
    const tagPackHead head = MakeHead(0, kStatusServerType, kStatusServerType);
    const auto body = login.GetBuffer();
    return m_Net.Send(&head, sizeof head, body.data(), static_cast<int>(body.size()));
}

void CSSLogicProcess::SendHeartbeat() {
    const tagPackHead head = MakeHead(0, kStatusServerType, kStatusServerType);
    m_Net.Send(&head, sizeof head, kStatusHeartbeat, sizeof kStatusHeartbeat);
}

int CSSLogicProcess::SendPack(const void* head, int headLength, const void* body, int bodyLength) {
    if (head == nullptr || headLength == 0 || body == nullptr || bodyLength == 0) {
        GetLog()->Error("SendPack:szContent == NULL || nLen == 0");
        return 0;
    }
    return m_Net.Send(head, headLength, body, bodyLength) ? 1 : 0;
}

int CSSLogicProcess::SendPackFunc(void* link, const void* head, int headLength, const void* body, int bodyLength) {
    return link ? static_cast<CSSLogicProcess*>(link)->SendPack(head, headLength, body, bodyLength) : 0;
}

// ---- the script queue -------------------------------------------------------

int CSSLogicProcess::PushScriptPacket(PacketPtr packet) {
    if (!m_ScriptEnabled.load() || !packet) return 0;
    if (m_ScriptQueue.Count() >= kMaxScriptQueue) {
        GetLog()->Warn("CSSLogicProcess: %d requests wait for the status script already, one is dropped",
                       kMaxScriptQueue);
        return 0;
    }
    // The queue owns the raw pointer from here until Take wraps it in a PacketPtr again. On the
    // early returns above, the parameter still owns the packet and disposes of it.
    m_ScriptQueue.Push(packet.release());
    return 1;
}

int CSSLogicProcess::ScriptQueueCount() { return m_ScriptEnabled.load() ? m_ScriptQueue.Count() : 0; }

bool CSSLogicProcess::ProcessScriptQueue() {
    if (!m_ScriptEnabled.load()) return false;
    bool took = false;
    while (PacketPtr packet = m_ScriptQueue.Take()) {
        took = true;
        // A failed call is logged and its packet is consumed, not queued again.
        if (!CallStatusScript(*packet, kScriptFile, kScriptFunction))
            GetLog()->PyErr("Call python function %s, in py file %s fail", kScriptFunction, kScriptFile);
    }
    return took;
}

// ---- the worker ---------------------------------------------------------------

void CSSLogicProcess::WorkerMain() {
    ::pthread_setname_np(::pthread_self(), std::string(kWorkerName).substr(0, 15).c_str());
    CrashReporterThreadInit();
    {
        std::unique_lock lock(m_GateLock);
        // The predicate covers a Run or Stop that came before this wait, whose notification would
        // otherwise be lost.
        m_Gate.wait(lock, [this] { return m_Released; });
    }
    GetLog()->Info("ThreadProcessSSRequest start!");
    try {
        while (!IsStopping()) WorkerPass();
    } catch (...) {
        GetLog()->Fatal("ThreadProcessSSRequest catch a exception!");
    }
    GetLog()->Warn("ThreadProcessSSRequest exit");
}

bool CSSLogicProcess::WorkerPass() {
    // Without a connection the pass does nothing but rest, so heartbeats and figures pause, and
    // the connection is looked at again after 500 ms at the latest unless something wakes the
    // worker sooner.
    if (!m_Net.IsConnected()) {
        Rest(kDisconnectedRestMs);
        return false;
    }
    // Comes before the heartbeat and the replies, so on a new connection the worker sends its
    // login first.
    if (m_Net.NeedLogin()) {
        SendLogin();
        m_Net.LoginDone();
    }
    const uint32_t now = GetTickMs();
    if (TickDiff(now, m_LastHeartbeat) >= kHeartbeatIntervalMs) {
        m_LastHeartbeat = now;
        SendHeartbeat();
    }
    // Called on each connected pass, ahead of the requests, so that replies carry recent figures;
    // Refresh itself returns early while its interval is running.
    m_Request.RefreshProcessFigures();
    if (m_Net.RecvCount() == 0) {
        // A received request ends the rest at once: no request waits for it.
        Rest(MsUntilNextJob(GetTickMs()));
        return false;
    }
    ProcessReceived();
    // Requests left to the script are run here, after each batch: the worker is
    // the one thread that calls the script host once the link runs.
    ProcessScriptQueue();
    return true;
}

void CSSLogicProcess::ProcessReceived() {
    while (PacketPtr packet = m_Net.PopPacket()) {
        // An answered packet is released when this round ends. One left unanswered is released as
        // well if the script is disabled.
        if (m_Request.Process(packet.get())) continue;
        if (m_ScriptEnabled.load()) PushScriptPacket(std::move(packet));
    }
}

void CSSLogicProcess::Rest(uint32_t ms) { m_WorkerWaker.WaitFor(ms); }

uint32_t CSSLogicProcess::MsUntilNextJob(uint32_t now) const {
    const uint32_t sinceHeartbeat = TickDiff(now, m_LastHeartbeat);
    // The comparison keeps the unsigned subtraction from wrapping once the heartbeat is overdue.
    // If the last one was 59200 ms ago, 800 ms remain; with figures due in 1000 ms, the function
    // returns 800.
    const uint32_t heartbeat = sinceHeartbeat >= kHeartbeatIntervalMs ? 0 : kHeartbeatIntervalMs - sinceHeartbeat;
    return std::min(heartbeat, m_Request.Figures().MsUntilDue(now));
}

}  // namespace MMORPG
