/*
 * Builds one line of space-separated key=value text from the options. Cluster size, ports and play
 * mode are always in it, while timed actions and the fault follow only when switched on. The
 * weights in mapActions and all of gameActions are left out.
 */
#include "sim/SimOptions.h"

#include "sim/SimFaults.h"

namespace MMORPG::sim {

std::string SimOptions::Describe() const {
    std::string text = "players=" + std::to_string(players) + " rungates=" + std::to_string(runGates) +
                       " maps=" + std::to_string(maps) + " lines=" + std::to_string(lines) + " churn=" + (churn ? "on" : "off") +
                       " play=" + (mapPlay ? "map" : "without-map") + " center=" + host + ":" + std::to_string(centerPort) +
                       " rungate-port=" + std::to_string(runGatePort) + " mapserver-port=" + std::to_string(mapServerPort);
    // A period of 0 adds nothing; 500 adds " change-map-every=500ms", with its own leading space.
    if (mapActions.changeMapEveryMs > 0) text += " change-map-every=" + std::to_string(mapActions.changeMapEveryMs) + "ms";
    if (mapActions.saveEveryMs > 0) text += " save-every=" + std::to_string(mapActions.saveEveryMs) + "ms";
    if (mapActions.broadcastEveryMs > 0) text += " map-broadcast-every=" + std::to_string(mapActions.broadcastEveryMs) + "ms";
    if (mapCrashEvery > 0) text += " map-crash-every=" + std::to_string(mapCrashEvery) + "s";
    if (dropCenterGateEvery > 0) text += " drop-center-gate-every=" + std::to_string(dropCenterGateEvery) + "s";
    // Runs that differ only in forSeconds or floodBytes read the same here.
    if (fault.kind != SimFaultKind::None)
        text += std::string(" fault=") + SimFaultKindName(fault.kind) + " at " + std::to_string(fault.atSeconds) + "s";
    return text;
}

}  // namespace MMORPG::sim
