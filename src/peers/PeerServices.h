#pragma once
// The route server's peer services, each installed in the central service
// under the kind of peer it serves.
namespace MMORPG {

class MMORPGService;

// Installs the six peer services (before the service starts).
void InstallPeerServices(MMORPGService& service);

}  // namespace MMORPG
