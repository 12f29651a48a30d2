#!/usr/bin/env bash
# Builds the programs and the tests and runs every test; then the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, once over the SSE2 paths
# that ship and once over the portable ones; then the tests of the window,
# the breaks, the terminal and the host's files under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/setup.sh --tests
ctest --test-dir build --output-on-failure -j "$jobs" </dev/null
bash scripts/setup.sh --tests --sanitize
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" </dev/null
bash scripts/setup.sh --tests --sanitize --portable
ctest --test-dir build-sanitize-portable --output-on-failure -j "$jobs" </dev/null
bash scripts/setup.sh --tests --threads
# ThreadSanitizer's shadow memory needs the fixed layout of a process
# without address randomisation, which newer kernels' wider randomisation
# would break; setarch -R gives the tests and the programs they run that.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  ctest --test-dir build-threads --output-on-failure -j "$jobs" -R '^(Window|WindowScale|Breaks|Terminal|Host)' </dev/null
