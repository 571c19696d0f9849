#pragma once
// The base of the six peer services: each takes the packets of one kind of
// peer from the central service's worker and says whether it is prepared,
// that is whether its peer has told it everything it needs to serve players.
#include <atomic>
#include <cstdint>

#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"

namespace MMORPG {

class IMapRegistry;
class MMORPGService;

class BaseService {
public:
    explicit BaseService(MMORPGService* service) : m_Service(service) {}
    BaseService(const BaseService&) = delete;
    BaseService& operator=(const BaseService&) = delete;
    virtual ~BaseService() = default;

    // One packet of this service's peer, on the scheduler thread. The service
    // owns it: one passed on unchanged is re-addressed, not copied.
    virtual void ProcessPack(PacketPtr packet) = 0;
    // The map server service keeps the line's map registry; no other service does.
    virtual IMapRegistry* GetMapRegistry() { return nullptr; }

    MMORPGService* GetService() const { return m_Service; }
    bool IsPrepared() const { return m_Prepared.load(std::memory_order_relaxed); }
    void SetPrepared(bool prepared) { m_Prepared.store(prepared, std::memory_order_relaxed); }

protected:
    MMORPGService* const m_Service;
    std::atomic<bool> m_Prepared{false};  // written by the scheduler, read by the console
};

}  // namespace MMORPG
