#!/usr/bin/env bash
# Builds dorvan320 and the sample maker (not the tests), makes the sample
# picture and shows it with dorvan320.
# The picture as the Z-100 shows it is also written to build/sample-screen.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh dorvan320 make_sample
cd build
./make_sample sample.GIF
echo "Showing build/sample.GIF; press a key (Q saves build/sample.512)."
Z100_SCREEN=sample-screen.png ./dorvan320 sample I || status=$?
echo "The screen at the key wait: build/sample-screen.png"
exit "${status:-0}"
