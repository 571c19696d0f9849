/*
 * Builds one service object per kind of peer and gives its ownership to the central service, which
 * keeps it under that kind.
 */
#include "peers/PeerServices.h"

#include <memory>

#include "players/MMORPGService.h"
#include "peers/CenterGateServerService.h"
#include "peers/DataServerService.h"
#include "peers/GameServerService.h"
#include "peers/InterfaceServerService.h"
#include "peers/MapServerService.h"
#include "peers/RunGateService.h"

namespace MMORPG {

// SetPeerService refuses once the central service has started, and the refused object is
// destroyed. The MapServer entry also supplies the map registry that AnnounceVersion needs.
void InstallPeerServices(MMORPGService& service) {
    service.SetPeerService(EPeerService::RunGate, std::make_unique<RunGateService>(&service));
    service.SetPeerService(EPeerService::MapServer, std::make_unique<MapServerService>(&service));
    service.SetPeerService(EPeerService::DataServer, std::make_unique<DataServerService>(&service));
    service.SetPeerService(EPeerService::CenterGateServer, std::make_unique<CenterGateServerService>(&service));
    service.SetPeerService(EPeerService::GameServer, std::make_unique<GameServerService>(&service));
    service.SetPeerService(EPeerService::InterfaceServer, std::make_unique<InterfaceServerService>(&service));
}

}  // namespace MMORPG
