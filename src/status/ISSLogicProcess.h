#pragma once
// The status link as the console and the request processor see it.
#include <cstdint>
#include <functional>
#include <string>

#include "packet/MMORPGPacketPool.h"

namespace MMORPG {

// Answers a status request; true when it did. Runs on the link's worker.
using StatusRequestFunc = std::function<bool(const MMORPGPacket& request)>;

class ISSLogicProcess {
public:
    virtual ~ISSLogicProcess() = default;

    // Prepares the worker (started by Run) and the transport; with `enableScript`
    // the requests nobody answers go to the status script.
    virtual bool Start(bool enableScript) = 0;
    virtual bool Connect(const std::string& address, uint16_t port) = 0;
    virtual bool Run() = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    virtual bool SendLogin() = 0;
    // Ignored when `name` is null.
    virtual void SetServerInfo(const char* name, int32_t serverType, int32_t serverNumber) = 0;
    virtual int32_t GetServerType() const = 0;
    virtual int32_t GetServerNumber() const = 0;
    virtual void SetServerNumber(int32_t number) = 0;
    // One packet on the link; 0 (with a log line) when any part is empty.
    virtual int SendPack(const void* head, int headLength, const void* body, int bodyLength) = 0;
    // Hands waiting requests to the status script; true when any was taken.
    virtual bool ProcessScriptQueue() = 0;
    virtual int PushScriptPacket(PacketPtr packet) = 0;
    virtual int ScriptQueueCount() = 0;
    virtual void SetRequestHandler(StatusRequestFunc handler) = 0;
    virtual void SetRequestOption(int32_t value) = 0;
    virtual void SetStopping(bool stopping) = 0;
    virtual bool IsStopping() const = 0;
};

}  // namespace MMORPG
