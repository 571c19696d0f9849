#pragma once
// The base of the six peer services: each takes the packets of one kind of
// peer from the central service's worker and says whether it is prepared,
// that is whether its peer has told it everything it needs to serve players.
#include <cstdint>

#include "packet/MMORPGPacket.h"

namespace MMORPG {

class MMORPGService;

class BaseService {
public:
    explicit BaseService(MMORPGService* service) : m_Service(service) {}
    BaseService(const BaseService&) = delete;
    BaseService& operator=(const BaseService&) = delete;
    virtual ~BaseService() = default;

    // One packet of this service's peer, on the scheduler thread.
    virtual void ProcessPack(MMORPGPacket* packet) = 0;

    MMORPGService* GetService() const { return m_Service; }
    bool IsPrepared() const { return m_Prepared != 0; }
    void SetPrepared(bool prepared) { m_Prepared = prepared ? 1 : 0; }

protected:
    MMORPGService* const m_Service;
    uint8_t m_Prepared = 0;
};

}  // namespace MMORPG
