#pragma once
// The network engine behind a listener: one engine per listening port, one client
// object per connection slot. The engine's own threads never call listener code;
// everything they see becomes a message that the listener takes with GetMessage.
#include <cstdint>
#include <memory>
#include <string>

#include "net/QZNetDefine.h"

namespace MMORPG {

class Waker;

// The connection serial that names no connection: bytes so addressed go to
// whichever connection is up on the slot.
inline constexpr uint32_t kAnyConnection = 0;

// One connection slot. It lives as long as its engine and serves one connection
// after another; its pool index never changes.
class IQZNetClient {
public:
    virtual uint32_t GetPoolIndex() const = 0;
    // The listener's per-connection object; the engine only keeps it.
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* data) = 0;
    // The socket descriptor of the current connection, -1 when there is none.
    virtual int GetSocket() const = 0;
    // The peer's address as text, empty when unknown.
    virtual std::string GetIP() const = 0;
    // True while the connection is up and may be sent to.
    virtual bool IsValid() const = 0;
    // Bytes accepted by SendTo and not yet written.
    virtual uint64_t RemainSendBuffLen() const = 0;
    // Bytes accepted by SendTo since the connection came up.
    virtual uint64_t CommitSendBuffLen() const = 0;
    // True while a write is queued or in flight.
    virtual bool IsSendPending() const = 0;
    // True between a close request and the socket being closed.
    virtual bool IsWaitClose() const = 0;
    // Milliseconds since bytes were last received (or since the connection came up).
    virtual uint32_t GetRecvIdleTime() const = 0;
    // Which of the slot's connections is up (or was last): each one counts one
    // more, from 1; 0 before the first. Writers name it in SendToConnection.
    virtual uint32_t GetConnectionSerial() const = 0;

protected:
    ~IQZNetClient() = default;
};

class IQZNetService {
public:
    // Listens on every IPv4 interface on `port` (0: any free port, see GetPort) with
    // `threads` worker threads. False, with a log line, when it cannot listen.
    virtual bool EngineStart(uint16_t port, int32_t threads) = 0;
    // Closes the listener and every connection (each slot reports 106) and joins the threads.
    virtual void EngineStop() = 0;
    // The slot's client object, or null when no such slot was made.
    virtual IQZNetClient* GetClient(uint32_t poolIndex) = 0;
    // Takes the oldest message into `msg`; false when there is none.
    virtual bool GetMessage(QZNetMsg& msg) = 0;
    // Queues the bytes for the slot's connection and returns at once; false when the
    // slot is not connected or a limit refused them.
    virtual bool SendTo(uint32_t poolIndex, const void* data, uint32_t length) = 0;
    // As SendTo, but only while the slot carries connection `serial`
    // (GetConnectionSerial; 0 accepts whichever is up). The check and the queuing
    // are one step, so bytes meant for a closed connection never reach the next
    // one on the slot, whichever thread writes.
    virtual bool SendToConnection(uint32_t poolIndex, uint32_t serial, const void* data, uint32_t length) = 0;
    // Closes the slot's connection; queued bytes are dropped. The slot reports 106.
    virtual void CloseClient(uint32_t poolIndex) = 0;
    virtual bool IsStarted() const = 0;
    // Statistic `id` (ENetStatistic), 0 for an unknown id.
    virtual uint64_t GetStatistic(int32_t id) const = 0;
    // Sets option `id` (ENetOption); an unknown id is logged and ignored.
    virtual void SetOption(int32_t id, int64_t value) = 0;
    virtual int64_t GetOption(int32_t id) const = 0;
    // The port listened on while started, else 0.
    virtual uint16_t GetPort() const = 0;
    // The waker of the thread that takes the messages: every message queued
    // wakes it. Set before EngineStart; null: nobody is woken.
    virtual void SetMessageWaker(Waker* waker) = 0;
    // Stops the engine if needed and destroys it.
    virtual void Release() = 0;

protected:
    ~IQZNetService() = default;
};

struct QZNetServiceRelease {
    void operator()(IQZNetService* engine) const {
        if (engine) engine->Release();
    }
};
using QZNetServicePtr = std::unique_ptr<IQZNetService, QZNetServiceRelease>;

// A new engine, not started.
IQZNetService* GetQZNetServiceInstance();

}  // namespace MMORPG
