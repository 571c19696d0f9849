#pragma once
// The route server's peer services, each installed in the central service
// under the kind of peer it serves.
namespace MMORPG {

class MMORPGService;

// Installs the RunGate, map server, center gate and data server services
// (before the service starts). The game and interface servers' packets are
// logged and dropped until their services exist.
void InstallPeerServices(MMORPGService& service);

}  // namespace MMORPG
