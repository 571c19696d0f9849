#!/usr/bin/env bash
# Installs what is missing, builds, and runs the route server against the
# simulated cluster: routeserver in a fresh instance folder under run/, and
# routesim with 2 RunGates, 3 map servers (2 of them lines of one map) and a few
# hundred players logging in through their map servers, playing, changing maps
# and leaving in a loop; a map server crashes every 20 s. Ctrl-C stops both in order.
# Arguments go to routesim (for example --duration 60, --drop-center-gate-every 30,
# --map-crash-every 0, or --without-map for the play without the map servers).
# Ports: RS_CENTER_PORT, RS_RUNGATE_PORT, RS_MAP_PORT (defaults 19008, 19000, 19001);
# the console's address: RS_HTTP (default 127.0.0.1:19080).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target routeserver routesim

center="${RS_CENTER_PORT:-19008}"
rungate="${RS_RUNGATE_PORT:-19000}"
map="${RS_MAP_PORT:-19001}"
http="${RS_HTTP:-127.0.0.1:19080}"
instance="run/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$instance/Config"
cat > "$instance/Config/Config.ini" <<INI
[VornServer]
edtCenterGateServerPort=$center
edtRunGatePort=$rungate
edt_MapPort=$map
edtRunGateThreadNum=2
cbb_MapThreadNum=2
edtMaxClientCount=1500
INI

sim_pid=""
server_pid=""
stop() {
    trap '' INT TERM
    [[ -n "$sim_pid" ]] && kill -INT "$sim_pid" 2>/dev/null || true
    [[ -n "$sim_pid" ]] && wait "$sim_pid" 2>/dev/null || true
    [[ -n "$server_pid" ]] && kill -TERM "$server_pid" 2>/dev/null || true
    [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
}
report() { cat "$instance/routesim.txt"; echo "logs: $instance/ServerLog/"; }
trap 'stop; report; exit 0' INT TERM

# The center gate listens first, so the server's first connect succeeds.
build/bin/routesim --center-port "$center" --rungate-port "$rungate" --mapserver-port "$map" \
    --rungates 2 --maps 3 --lines 2 --players 300 --churn --map-crash-every 20 "$@" > "$instance/routesim.txt" 2>&1 &
sim_pid=$!
sleep 0.5
build/bin/routeserver autostart routeserver routeserver --dir "$instance" --http "$http" > "$instance/routeserver.txt" 2>&1 &
server_pid=$!

echo "routeserver (pid $server_pid) and routesim (pid $sim_pid) are running; Ctrl-C stops both."
echo "  console:          http://$http/"
echo "  server logs:      $instance/ServerLog/ and $instance/routeserver.txt"
echo "  simulator report: $instance/routesim.txt (written when it stops)"
# Whichever ends first (a --duration run of routesim, or a failing server) ends the run.
status=0
wait -n "$sim_pid" "$server_pid" || status=$?
stop
report
exit "$status"
