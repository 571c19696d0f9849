#pragma once
// What the console drives of the central service: start and stop, the values
// the Apply buttons hand over while it runs, and the two listeners' engines.
// The console knows the service only through this, so its handlers can be
// exercised without sockets or fibers.
#include <cstdint>
#include <string>

namespace MMORPG {

class BaseInfoReply;

// The two network engines behind the listeners.
enum class EEngine : uint8_t { RunGate, MapServer };

class IServiceControl {
public:
    virtual ~IServiceControl() = default;

    // Connects the center gate, opens both listeners and creates one
    // micro-process per player slot. False when any of it failed; the console
    // then tries again.
    virtual bool Start(int32_t maxClients, int32_t runGatePort, int32_t runGateThreads, int32_t mapPort,
                       int32_t mapThreads, const std::string& centerIP, int32_t centerPort) = 0;
    // The link and packet threads; after a successful Start only.
    virtual void StartPackProcessThread() = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() const = 0;
    // Players the player manager holds.
    virtual int32_t PlayerCount() const = 0;

    virtual void SetLoginQueueCount(int32_t count) = 0;
    virtual void SetRefreshPlayerQueueInterval(uint32_t ms) = 0;
    virtual void SetServerSupportTime(uint32_t ms) = 0;
    virtual void SetServerNO(int32_t number) = 0;
    // The configured line number; the service keeps it less one.
    virtual void SetLineNO(int32_t lineNO) = 0;
    // Packet statistics on or off.
    virtual void SetGrading(bool on) = 0;

    virtual void SetEngineOption(EEngine engine, int32_t id, int64_t value) = 0;
    // Statistic `id` of the engine; 0 while it does not exist.
    virtual uint64_t GetEngineStatistic(EEngine engine, int32_t id) const = 0;

    // Queues a packet of `packType` for the data server through the center-gate link.
    virtual bool SendToDataServer(const void* data, int length, uint8_t packType) = 0;
    // The status report's figures of both listeners, their peers and the
    // center-gate link, in the report's order. Called from the status
    // link's worker: reads only what other threads publish for display.
    virtual void AddLinkFigures(BaseInfoReply& reply) = 0;
};

}  // namespace MMORPG
