#!/usr/bin/env bash
# Builds the programs and the tests, runs every test, then does the same in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/setup.sh --tests
ctest --test-dir build --output-on-failure -j "$jobs" </dev/null
bash scripts/setup.sh --tests --sanitize
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" </dev/null
