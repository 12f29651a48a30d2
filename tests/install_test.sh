#!/usr/bin/env bash
# Installs the build as a user or a distribution would and checks what lands
# there: the three programs and dorvangif, runnable from there, and their manual pages,
# one page for the two DORVAN builds and a .so link to it, each read by man
# (and groff, when there) without a warning.
#
#   prefix   cmake --install into a fresh prefix: bin/ and share/man/man1.
#   package  cpack -G DEB into a scratch folder: the package's fields, what
#            it depends on (every library the programs link, and SDL2 and
#            libpng, which they load at run time), its files unpacked with
#            dpkg -x into a scratch root (the same checks there, the pages
#            compressed, the copyright file and changelog beside them), and
#            lintian, which must report no error.
#
# Usage: install_test.sh prefix|package CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION [CONFIG]
# Exits 77 (CTest's skip code) when a tool the checks need is missing, after
# the checks that could run have passed: man and groff to read the pages;
# for the package, dpkg-deb, dpkg-query, readelf and lintian.
set -uo pipefail

if (($# < 6)) || [[ $1 != prefix && $1 != package ]]; then
  echo "usage: install_test.sh prefix|package CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION [CONFIG]" >&2
  exit 2
fi
mode=$1 cmake=$2 cpack=$3 build_dir=$4 source_dir=$5 version=$6 config=${7:-}
SKIP=77

# A fresh scratch folder of this run's own: the prefix or the package and
# the root it is unpacked into, a folder to run the programs in, the logs.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dorvan-install.XXXXXX") || { echo "cannot make a temporary folder" >&2; exit 1; }
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work
mkdir "$work"
trap 'exit 130' INT TERM HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skipped=()

# The programs and the simulated machine take nothing from the caller's
# environment here: no Z100_* setting, no window, no DESTDIR.
while read -r variable; do unset "$variable"; done < <(compgen -e | grep '^Z100_')
unset DESTDIR
export Z100_WINDOW=0 LC_ALL=C

programs=(dorvan320 dorvan640 vantoro dorvangif)
# The pages as written, and the one that only points man at another; the
# tool's page, which has no keys or environment of the machine to describe.
pages=(dorvan320.1 vantoro.1)
tool_page=dorvangif.1
link_page=dorvan640.1
link_target=man1/dorvan320.1

# The files under ROOT, one a line, sorted, without "./".
files_under() { (cd "$1" && find . -mindepth 1 ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

# Checks that the files under ROOT are exactly those of the remaining
# arguments: no test programs, no make_sample, no benchmark or timers, no
# libraries or headers.
exactly_these_files() {
  local root=$1 what=$2
  shift 2
  local expected installed
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
  installed=$(files_under "$root")
  if [[ $installed != "$expected" ]]; then
    fail "$what: the files differ from those expected"
    diff <(echo "$expected") <(echo "$installed") | sed 's/^/  /' >&2
  fi
}

# The programs in BIN: plain files everyone may run, which run on their own,
# away from the build tree.
check_programs() {
  local bin=$1 what=$2 program file output status
  for program in "${programs[@]}"; do
    file=$bin/$program
    if [[ ! -f $file || -L $file ]]; then
      fail "$what: $program is not a plain file"
    elif [[ ! -x $file || -z $(find "$file" -perm -u=x,g=x,o=x) ]]; then
      # As root -x holds for any execute bit; everyone should be able to run it.
      fail "$what: $program is not executable by everyone ($(stat -c %A "$file"))"
    fi
  done
  for program in dorvan320 dorvan640; do
    [[ -x $bin/$program ]] || continue
    output=$(cd "$work" && "$bin/$program" </dev/null 2>"$work/stderr")
    status=$?
    if ((status != 2)); then
      fail "$what: $program without arguments exited with $status, not 2"
    fi
    # The usage text names the program DORVAN and its two arguments.
    if ! grep -q '^[[:space:]]*Usage:$' <<<"$output" || ! grep -q $'^\t\tDORVAN filename m$' <<<"$output"; then
      fail "$what: $program without arguments did not print the usage text; it printed:"
      sed 's/^/  | /' <<<"$output" >&2
    fi
    if [[ -s $work/stderr ]]; then
      fail "$what: $program without arguments wrote on standard error:"
      sed 's/^/  | /' "$work/stderr" >&2
    fi
  done
  if [[ -x $bin/dorvangif ]]; then
    # Without arguments: its usage and status 2, its libraries found.
    output=$(cd "$work" && "$bin/dorvangif" </dev/null 2>&1)
    status=$?
    ((status == 2)) || fail "$what: dorvangif without arguments exited with $status, not 2: $output"
    grep -q '^usage: dorvangif ' <<<"$output" || fail "$what: dorvangif without arguments printed no usage: $output"
  fi
  if [[ -x $bin/vantoro ]]; then
    # No picture file there: the program's own message and status 1.
    output=$(cd "$work" && "$bin/vantoro" missing </dev/null 2>/dev/null)
    status=$?
    ((status == 1)) || fail "$what: vantoro on a missing picture file exited with $status, not 1"
    grep -qx "Can't open 512 color file!" <<<"$output" ||
      fail "$what: vantoro on a missing picture file did not say it could not open it; it printed: $output"
  fi
}

# The pages in MAN_DIR (share/man), each file with SUFFIX ("" or ".gz"):
# the pages carry this version and name every Z100_* variable of the
# table of docs/machine.md in their ENVIRONMENT section; the link page is the one .so
# line; each program's page, looked up by name, is read as a user would,
# without a warning.
check_pages() {
  local man_dir=$1 suffix=$2 what=$3 page file text section environment variable name reader status
  local variables
  variables=$(grep -o '^| `Z100_[A-Z_]*`' "$source_dir/docs/machine.md" | grep -o 'Z100_[A-Z_]*' | sort -u)
  [[ -n $variables ]] || fail "no Z100_* variables found in the table of docs/machine.md"
  for page in "${pages[@]}"; do
    file=$man_dir/man1/$page$suffix
    [[ -f $file ]] || continue
    text=$(zcat -f "$file")
    grep -q "^\.TH .*\"dorvan $version\"" <<<"$text" || fail "$what: $page does not carry version $version in its .TH line"
    for section in NAME SYNOPSIS DESCRIPTION KEYS ENVIRONMENT FILES 'EXIT STATUS' 'SEE ALSO'; do
      grep -Eqx "\.SH \"?$section\"?" <<<"$text" || fail "$what: $page has no $section section"
    done
    environment=$(sed -n '/^\.SH ENVIRONMENT$/,/^\.SH /p' <<<"$text")
    for variable in $variables; do
      grep -q "^\.B $variable$" <<<"$environment" || fail "$what: $page does not describe $variable under ENVIRONMENT"
    done
  done
  file=$man_dir/man1/$link_page$suffix
  if [[ -f $file && $(zcat -f "$file") != ".so $link_target" ]]; then
    fail "$what: $link_page is not the one line \".so $link_target\"; it holds:"
    zcat -f "$file" | sed 's/^/  | /' >&2
  fi

  local readers=()
  command -v man >/dev/null 2>&1 && readers+=(man)
  command -v groff >/dev/null 2>&1 && readers+=(groff)
  ((${#readers[@]})) || { skipped+=("neither man (man-db) nor groff (groff-base) is installed to read the manual pages"); return; }
  # man looks each program up by name in these pages alone (following the
  # link as it does): no pager, no terminal, no preprocessors named in the
  # page, no seccomp sandbox (a container may not allow it). groff reads
  # each page as written.
  for reader in "${readers[@]}"; do
    local names=("${pages[@]}" "$tool_page")
    [[ $reader == man ]] && names=("${programs[@]}")
    for name in "${names[@]}"; do
      if [[ $reader == man ]]; then
        MANROFFSEQ= MANWIDTH=80 MANPAGER=cat PAGER=cat MAN_DISABLE_SECCOMP=1 \
          man --warnings=w -M "$man_dir" 1 "$name" >"$work/out" 2>"$work/err"
      else
        [[ -f $man_dir/man1/$name$suffix ]] || continue
        zcat -f "$man_dir/man1/$name$suffix" | groff -man -ww -z >"$work/out" 2>"$work/err"
      fi
      status=$?
      if ((status != 0)) || [[ -s $work/err ]]; then
        fail "$what: $reader read the page of $name with status $status and these messages:"
        sed 's/^/  | /' "$work/err" >&2
      elif [[ $reader == man ]] && ! sed -n '/^NAME$/,/^$/p' "$work/out" | grep -qw "$name"; then
        fail "$what: man $name showed no page naming $name under NAME; it showed:"
        head -n 8 "$work/out" | sed 's/^/  | /' >&2
      fi
    done
  done
}

if [[ $mode == prefix ]]; then
  prefix=$scratch/prefix
  install_command=("$cmake" --install "$build_dir" --prefix "$prefix")
  [[ -n $config ]] && install_command+=(--config "$config")
  if ! "${install_command[@]}" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    echo "FAIL: ${install_command[*]} did not succeed (are the programs built?)" >&2
    exit 1
  fi
  exactly_these_files "$prefix" "cmake --install" bin/dorvan320 bin/dorvan640 bin/vantoro bin/dorvangif \
    share/man/man1/dorvan320.1 share/man/man1/dorvan640.1 share/man/man1/vantoro.1 share/man/man1/dorvangif.1
  check_programs "$prefix/bin" "cmake --install"
  check_pages "$prefix/share/man" "" "cmake --install"
  summary="installed into a fresh prefix: ${programs[*]} in bin/, their pages in share/man/man1"
else
  tools_missing=()
  for tool in dpkg-deb dpkg-query readelf lintian; do
    command -v "$tool" >/dev/null 2>&1 || tools_missing+=("$tool")
  done
  if ((${#tools_missing[@]})); then
    echo "SKIP: the package cannot be checked without ${tools_missing[*]} (dpkg-dev, binutils, lintian)"
    exit $SKIP
  fi
  package_dir=$scratch/package
  package_command=("$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$package_dir")
  [[ -n $config ]] && package_command+=(-C "$config")
  if ! "${package_command[@]}" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: ${package_command[*]} did not succeed" >&2
    exit 1
  fi
  packages_made=("$package_dir"/*.deb)
  if ((${#packages_made[@]} != 1)) || [[ ! -f ${packages_made[0]} ]]; then
    echo "FAIL: cpack made not one .deb but: ${packages_made[*]}" >&2
    exit 1
  fi
  deb=${packages_made[0]}

  field() { dpkg-deb --field "$deb" "$1"; }
  [[ $(field Package) == dorvan ]] || fail "the package is named \"$(field Package)\", not dorvan"
  [[ $(field Version) == "$version" ]] || fail "the package's version is \"$(field Version)\", not $version"
  [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
    fail "the package is for \"$(field Architecture)\", not this machine's $(dpkg --print-architecture)"
  [[ -n $(field Maintainer) ]] || fail "the package names no maintainer"
  # Each library it needs, by the packages that hold it here: those the
  # programs link, and those they load with dlopen.
  depends=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | sort -u)
  root=$scratch/root
  dpkg -x "$deb" "$root" || fail "dpkg -x could not unpack the package"
  needed=$(for program in "${programs[@]}"; do
    readelf -d "$root/usr/bin/$program" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
  done | sort -u)
  [[ -n $needed ]] || fail "readelf found no libraries the programs need"
  for library in $needed libSDL2-2.0.so.0 libpng16.so.16; do
    owners=$(dpkg-query --search "*/$library" 2>/dev/null | sed 's/[:,].*//' | sort -u)
    if [[ -z $owners ]]; then
      fail "no package here holds $library, so what the package must depend on for it is not known"
    elif [[ -z $(comm -12 <(echo "$owners") <(echo "$depends")) ]]; then
      fail "the package does not depend on $(echo $owners | sed 's/ / or /g'), which holds $library; it depends on: $(field Depends)"
    fi
  done

  doc=usr/share/doc/dorvan
  exactly_these_files "$root" "the package" usr/bin/dorvan320 usr/bin/dorvan640 usr/bin/vantoro usr/bin/dorvangif \
    usr/share/man/man1/dorvan320.1.gz usr/share/man/man1/dorvan640.1.gz usr/share/man/man1/vantoro.1.gz \
    usr/share/man/man1/dorvangif.1.gz \
    $doc/copyright $doc/changelog.gz
  for file in usr/share/man/man1/*.gz $doc/changelog.gz; do
    [[ -f $root/$file ]] || continue
    gzip -t "$root/$file" 2>/dev/null || fail "the package's $file is not gzip"
  done
  # The copyright file carries the licence of LICENSE.
  if [[ -f $root/$doc/copyright ]] && ! grep -q "Permission is hereby granted, free of charge" "$root/$doc/copyright"; then
    fail "the package's copyright file does not carry the licence"
  fi
  check_programs "$root/usr/bin" "the package"
  check_pages "$root/usr/share/man" ".gz" "the package"

  lintian "$deb" >"$scratch/lintian.log" 2>&1
  status=$?
  if ((status != 0)); then
    fail "lintian reported errors (status $status):"
    sed 's/^/  | /' "$scratch/lintian.log" >&2
  elif grep -q '^[EW]: ' "$scratch/lintian.log"; then
    echo "lintian's warnings:"
    grep '^[EW]: ' "$scratch/lintian.log"
  fi
  summary="$(basename "$deb"): ${programs[*]} in /usr/bin, their pages compressed, copyright and changelog; depends on $(field Depends); unpacked and run, and lintian reports no error"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if ((${#skipped[@]})); then
  echo "SKIP: the other checks passed, but ${skipped[*]}"
  exit $SKIP
fi
echo "$summary"
