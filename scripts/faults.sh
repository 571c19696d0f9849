#!/usr/bin/env bash
# The fault campaign: builds routeserver and routesim, then plays each fault
# against the real server at 1,500 players and prints a report (scripts/faults.py).
# Arguments go to faults.py: case names to run only those, --players N.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target routeserver routesim
exec python3 scripts/faults.py --bin build/bin "$@"
