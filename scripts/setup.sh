#!/usr/bin/env bash
# Installs everything the build, the tests and the console need.
# Idempotent: packages already present are skipped, so a second run does nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  libgtest-dev libbenchmark-dev
  libspdlog-dev libfmt-dev
  libasio-dev
  libboost-context-dev
  libsimpleini-dev
  python3-dev
  zlib1g-dev
  libcli11-dev
  libcpp-httplib-dev nlohmann-json3-dev
  prometheus-cpp-dev
  chromium
  fonts-wqy-zenhei   # CJK glyphs: the page's Chinese captions in headless screenshots
  nodejs npm
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$pkg")
  fi
done

# npm may come with a node build that is not Debian's; do not fight it.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm/}")
fi
filtered=()
for pkg in "${missing[@]}"; do [ -n "$pkg" ] && filtered+=("$pkg"); done

if [ "${#filtered[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "setup: installing ${filtered[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${filtered[@]}"
else
  echo "setup: all Debian packages present"
fi

# Page assets and browser tests, once a package.json exists.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root/package.json" ]; then
  if [ ! -d "$root/node_modules" ] || [ "$root/package-lock.json" -nt "$root/node_modules" ]; then
    (cd "$root" && npm ci --no-audit --no-fund)
  fi
fi
