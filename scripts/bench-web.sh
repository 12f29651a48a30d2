#!/usr/bin/env bash
# Builds the native and the page's decode-and-draw timers, Wuffs's timers
# and the programs, and prints the page's pass against the native one
# (bench/web_bench.mjs) on the same pictures beside Wuffs's page/native,
# and the whole run on the page against the whole native process.
# Usage: scripts/bench-web.sh [RUNS [ROUNDS]]   (default 21 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests web_bench_native
exec node bench/web_bench.mjs "${1:-21}" "${2:-5}"
