#!/usr/bin/env bash
# Builds the native and the page's decode-and-draw timers and prints the
# page's pass against the native one (bench/web_bench.mjs) on the same
# pictures. Usage: scripts/bench-web.sh [RUNS]   (default 21)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests draw_timer_320 draw_timer_640
exec node bench/web_bench.mjs "${1:-21}"
