#!/usr/bin/env bash
# Installs what the build needs (and, with --tests, what the tests need) from
# Debian's packages, then configures and builds into build/.
# Usage: scripts/setup.sh [--tests] [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config libpng-dev libsdl2-dev)
build_dir=build
cmake_options=()
for option in "$@"; do
  case "$option" in
    --tests) packages+=(libgtest-dev libgif-dev giflib-tools imagemagick libbenchmark-dev xvfb xdotool x11-apps) ;;
    --sanitize) build_dir=build-sanitize; cmake_options+=(-DZ100_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    *) echo "setup.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup.sh: these packages are missing: ${missing[*]}" >&2
    echo "setup.sh: installing them needs root or sudo, and this shell has neither." >&2
    exit 1
  fi
  echo "setup.sh: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" "${cmake_options[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"
