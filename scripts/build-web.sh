#!/usr/bin/env bash
# Builds the page with Emscripten into build-web/: the page and the three
# programs it runs land in build-web/site/, the benchmark's timers in
# build-web/bench/. scripts/setup.sh --web installs Emscripten first.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v emcmake >/dev/null 2>&1; then
  echo "build-web.sh: emcmake not found; scripts/setup.sh --web installs Emscripten" >&2
  exit 1
fi
# Debian's emcc runs its JavaScript optimiser with node, which finds the
# parser it needs (Debian's node-acorn) only when told the folder of
# Debian's node modules.
# grep reads the whole list: one that stopped at its first match could end
# dpkg by a broken pipe, which pipefail would take for no acorn at all.
if acorn=$(dpkg -L node-acorn 2>/dev/null | grep '/acorn$'); then
  export NODE_PATH="$(dirname "${acorn%%$'\n'*}")${NODE_PATH:+:$NODE_PATH}"
fi
# The libraries the page serves, from npm, as web/package-lock.json has them.
if ! command -v npm >/dev/null 2>&1; then
  echo "build-web.sh: npm not found; scripts/setup.sh --web installs it" >&2
  exit 1
fi
(cd web && npm ci --no-audit --no-fund --loglevel=error)
jobs=$(nproc 2>/dev/null || echo 2)
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j "$jobs"
