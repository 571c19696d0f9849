#!/usr/bin/env bash
# Installs what is missing, builds, and runs the route server in the instance
# folder run/ (settings and logs land there). Extra arguments go to routeserver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
mkdir -p run
exec build/bin/routeserver autostart routeserver routeserver --dir run "$@"
