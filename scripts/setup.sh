#!/usr/bin/env bash
# Installs what the build needs (and, with --tests, what the tests need) from
# Debian's packages, then configures and builds into build/ (or, with
# --sanitize, build-sanitize/; --sanitize --portable, build-sanitize-portable/;
# --threads, build-threads/) through the presets of CMakePresets.json.
# With --tests and without --sanitize, the page is built too (Emscripten,
# into build-web/), for the browser tests; --web alone installs what the
# page needs and builds only the page.
# Usage: scripts/setup.sh [--tests] [--sanitize [--portable] | --threads] [--web] [TARGET ...]
# With targets named, only those are built.
set -euo pipefail
cd "$(dirname "$0")/.."

# dorvangif (built with the programs) reads and fits pictures with
# ImageMagick's MagickWand and chooses their colours with libimagequant;
# ImageMagick's convert makes the tests' pictures and the generic recipe.
# The tests' colour photographs are those of python3-skimage's data folder.
packages=(g++ cmake make pkg-config libpng-dev libsdl2-dev libmagickwand-dev libimagequant-dev imagemagick)
preset=release
build_dir=build
tests=0
sanitize=0
portable=0
web_only=0
web_packages=(cmake make emscripten node-acorn nodejs)
targets=()
for option in "$@"; do
  case "$option" in
    --tests) tests=1; packages+=(libgtest-dev libgif-dev giflib-tools libbenchmark-dev xvfb xdotool x11-apps evilwm man-db groff-base dpkg-dev file binutils lintian python3-skimage) ;;
    --sanitize) preset=sanitize; build_dir=build-sanitize; sanitize=1 ;;
    --portable) portable=1 ;;
    --threads) preset=threads; build_dir=build-threads; sanitize=1 ;;
    --web) web_only=1 ;;
    -*) echo "setup.sh: unknown option $option" >&2; exit 2 ;;
    *) targets+=("$option") ;;
  esac
done

if ((portable)); then
  if [[ $preset != sanitize ]]; then
    echo "setup.sh: --portable goes with --sanitize" >&2
    exit 2
  fi
  preset=sanitize-portable
  build_dir=build-sanitize-portable
fi

build_web=0
if ((web_only)); then
  packages=("${web_packages[@]}")
  build_web=1
elif ((tests && !sanitize)); then
  packages+=("${web_packages[@]}" chromium)
  build_web=1
fi

missing=()
if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  # Not a Debian system: the packages cannot be checked or installed here.
  echo "setup.sh: no apt-get here; install these packages (their Debian names) or your system's" >&2
  echo "setup.sh: equivalents first: ${packages[*]}" >&2
  command -v cmake >/dev/null 2>&1 || exit 1
else
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  # Some builds of nodejs carry npm, Debian's does not.
  if ((build_web)) && ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
fi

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

if ((web_only)); then
  exec bash scripts/build-web.sh
fi

configure=(--preset "$preset")
# Without --tests a new build needs none of the tests' packages; one that
# has its tests already keeps them.
if ((!tests)) && ! grep -qs '^BUILD_TESTING:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  configure+=(-DBUILD_TESTING=OFF)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake "${configure[@]}" >/dev/null
if ((${#targets[@]})); then
  cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j "$jobs"
fi
if ((build_web)); then
  bash scripts/build-web.sh
fi
