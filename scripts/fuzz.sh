#!/usr/bin/env bash
# Fuzzes the built programs with AFL++ on files it names, for a given time;
# `keys` fuzzes the key reader: bytes typed with gaps at vantoro's waits on a
# pseudo-terminal (tests/keys/key_typing.cpp), each run to end clean with the
# terminal put back.
# Usage: scripts/fuzz.sh SECONDS [dorvan320|dorvan640|vantoro|keys ...]
# Findings go to fuzz-findings/PROGRAM/; an input that crashed or hung belongs,
# once fixed, in tests/data/ as a named file that a test runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [PROGRAM ...]}
shift
programs=("$@")
((${#programs[@]})) || programs=(dorvan320 dorvan640)

bash scripts/setup.sh --tests
if ! command -v afl-fuzz >/dev/null 2>&1; then
  if [[ $(id -u) -eq 0 ]]; then as_root=(); elif command -v sudo >/dev/null; then as_root=(sudo); else
    echo "fuzz.sh: afl++ is missing, and installing it needs root or sudo" >&2; exit 1; fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq afl++ >/dev/null
fi

CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S . -B build-fuzz -DZ100_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target dorvan320 dorvan640 vantoro key_typing

# Seeds: small valid pictures and one of each way a file can be wrong.
seeds=build-fuzz/seeds-gif
rm -rf "$seeds" && mkdir -p "$seeds"
convert -size 8x6 gradient:red-blue -colors 4 "GIF87:$seeds/gradient.gif"
convert -size 16x16 plasma:fractal -seed 7 -colors 16 "GIF87:$seeds/plasma.gif"
convert -size 33x9 xc:white -fill black -draw 'circle 16,4 20,4' -colors 2 "GIF87:$seeds/two.gif"
convert -size 20x12 plasma:fractal -seed 3 -colors 200 -interlace GIF "GIF87:$seeds/interlaced.gif"
head -c 20 "$seeds/plasma.gif" > "$seeds/cut-in-table.gif"
head -c 60 "$seeds/plasma.gif" > "$seeds/cut-in-data.gif"
printf 'GIF89a\x01\x00\x01\x00\x00\x00\x00,' > "$seeds/version.gif"
printf 'GIF87a\x01\x00\x01\x00\x00\x00\x00!\xf9' > "$seeds/extension.gif"
cp tests/data/*.gif "$seeds/" 2>/dev/null || true
seeds_512=build-fuzz/seeds-512
rm -rf "$seeds_512" && mkdir -p "$seeds_512"
: > "$seeds_512/empty.512"
head -c 38401 /dev/zero > "$seeds_512/one-plane.512"
# Keys: a byte, then the gap after it in milliseconds.
seeds_keys=build-fuzz/seeds-keys
rm -rf "$seeds_keys" && mkdir -p "$seeds_keys"
printf 'x\001y\001' > "$seeds_keys/letters"
printf '\033\001[\001A\001' > "$seeds_keys/up"
printf '\033\000\033\000[\000A\000' > "$seeds_keys/escape-then-up"
printf '\033\001[\0011\001;\0015\001~\001' > "$seeds_keys/modified"
printf '\033\060[\060A\001' > "$seeds_keys/slow-sequence"
printf '\033\001[\001\003\001' > "$seeds_keys/cut-by-ctrl-c"

# A second run goes on from the queue the first one left.
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_AUTORESUME=1
pids=()
for program in "${programs[@]}"; do
  work=build-fuzz/work-$program
  mkdir -p "$work" "fuzz-findings"
  if [[ $program == keys ]]; then
    # 128 bytes with gaps of up to 63 ms each: a run may take seconds.
    afl-fuzz -V "$seconds" -m none -t 30000 -i "$seeds_keys" -o "fuzz-findings/$program" \
      -- build-fuzz/key_typing build-fuzz/vantoro @@ </dev/null >"build-fuzz/$program.log" 2>&1 &
    pids+=($!)
    continue
  fi
  if [[ $program == vantoro ]]; then input=$seeds_512; name=$work/cur.512; else input=$seeds; name=$work/cur.GIF; fi
  afl-fuzz -V "$seconds" -m none -t 2000 -i "$input" -o "fuzz-findings/$program" -f "$name" \
    -- "build-fuzz/$program" "${name%.*}" I </dev/null >"build-fuzz/$program.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
for program in "${programs[@]}"; do
  echo "$program: $(grep -E 'saved_crashes|saved_hangs|execs_done' "fuzz-findings/$program/default/fuzzer_stats" | tr -s ' ' | tr '\n' ' ')"
done
exit "$status"
