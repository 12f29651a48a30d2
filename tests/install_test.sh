#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the
# three programs in bin/, runnable from there, and their manual pages in
# share/man/man1, each read by man (and groff, when there) without a warning.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION [CONFIG]
# Exits 77 (CTest's skip code) when neither man nor groff is there to read
# the pages, after the other checks have passed.
set -uo pipefail

if (($# < 4)); then
  echo "usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION [CONFIG]" >&2
  exit 2
fi
cmake=$1 build_dir=$2 source_dir=$3 version=$4 config=${5:-}
SKIP=77

# A fresh scratch folder of this run's own: the prefix, a folder to run
# the programs in, and the install's log.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dorvan-install.XXXXXX") || { echo "cannot make a temporary folder" >&2; exit 1; }
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
work=$scratch/work
mkdir "$work"
trap 'exit 130' INT TERM HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The programs and the simulated machine take nothing from the caller's
# environment here: no Z100_* setting, no window, no DESTDIR.
while read -r variable; do unset "$variable"; done < <(compgen -e | grep '^Z100_')
unset DESTDIR
export Z100_WINDOW=0 LC_ALL=C

install_command=("$cmake" --install "$build_dir" --prefix "$prefix")
[[ -n $config ]] && install_command+=(--config "$config")
if ! "${install_command[@]}" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: ${install_command[*]} did not succeed (are the programs built?)" >&2
  exit 1
fi

# Exactly these files, and nothing else: no test programs, no make_sample,
# no benchmark or timers, no libraries or headers.
programs=(dorvan320 dorvan640 vantoro)
pages=(dorvan.1 dorvan320.1 dorvan640.1 vantoro.1)
expected=$(
  for program in "${programs[@]}"; do echo "bin/$program"; done
  for page in "${pages[@]}"; do echo "share/man/man1/$page"; done
)
installed=$(cd "$prefix" && find . -mindepth 1 ! -type d | sed 's|^\./||' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<<"$expected")
if [[ $installed != "$expected" ]]; then
  fail "installed files differ from those expected"
  diff <(echo "$expected") <(echo "$installed") | sed 's/^/  /' >&2
fi

for program in "${programs[@]}"; do
  file=$prefix/bin/$program
  if [[ ! -f $file || -L $file ]]; then
    fail "bin/$program is not a plain file"
  elif [[ ! -x $file || -z $(find "$file" -perm -u=x,g=x,o=x) ]]; then
    # As root -x holds for any execute bit; everyone should be able to run it.
    fail "bin/$program is not executable by everyone ($(stat -c %A "$file"))"
  fi
done

# The installed programs run on their own, away from the build tree.
for program in dorvan320 dorvan640; do
  [[ -x $prefix/bin/$program ]] || continue
  output=$(cd "$work" && "$prefix/bin/$program" </dev/null 2>"$work/stderr")
  status=$?
  if ((status != 2)); then
    fail "$program without arguments exited with $status, not 2"
  fi
  # The usage text names the program DORVAN and its two arguments.
  if ! grep -q '^[[:space:]]*Usage:$' <<<"$output" || ! grep -q $'^\t\tDORVAN filename m$' <<<"$output"; then
    fail "$program without arguments did not print the usage text; it printed:"
    sed 's/^/  | /' <<<"$output" >&2
  fi
  if [[ -s $work/stderr ]]; then
    fail "$program without arguments wrote on standard error:"
    sed 's/^/  | /' "$work/stderr" >&2
  fi
done
if [[ -x $prefix/bin/vantoro ]]; then
  # No picture file there: the program's own message and status 1.
  output=$(cd "$work" && "$prefix/bin/vantoro" missing </dev/null 2>/dev/null)
  status=$?
  ((status == 1)) || fail "vantoro on a missing picture file exited with $status, not 1"
  grep -qx "Can't open 512 color file!" <<<"$output" ||
    fail "vantoro on a missing picture file did not say it could not open it; it printed: $output"
fi

# The pages carry this version, and name every Z100_* variable of the
# README's table in their ENVIRONMENT section.
variables=$(grep -o '^| `Z100_[A-Z_]*`' "$source_dir/README.md" | grep -o 'Z100_[A-Z_]*' | sort -u)
[[ -n $variables ]] || fail "no Z100_* variables found in the README's table"
for page in "${pages[@]}"; do
  file=$prefix/share/man/man1/$page
  [[ -f $file ]] || continue
  grep -q "^\.TH .*\"dorvan $version\"" "$file" || fail "$page does not carry version $version in its .TH line"
  for section in NAME SYNOPSIS DESCRIPTION KEYS ENVIRONMENT FILES 'EXIT STATUS' 'SEE ALSO'; do
    grep -Eqx "\.SH \"?$section\"?" "$file" || fail "$page has no $section section"
  done
  environment=$(sed -n '/^\.SH ENVIRONMENT$/,/^\.SH /p' "$file")
  for variable in $variables; do
    grep -q "^\.B $variable$" <<<"$environment" || fail "$page does not describe $variable under ENVIRONMENT"
  done
done

# Each page read as a user would, without a warning.
readers=()
command -v man >/dev/null 2>&1 && readers+=(man)
command -v groff >/dev/null 2>&1 && readers+=(groff)
for page in "${pages[@]}"; do
  file=$prefix/share/man/man1/$page
  [[ -f $file ]] || continue
  for reader in "${readers[@]}"; do
    if [[ $reader == man ]]; then
      # No pager, no terminal, no preprocessors named in the page, no
      # seccomp sandbox (a container may not allow it).
      MANROFFSEQ= MANWIDTH=80 MANPAGER=cat PAGER=cat MAN_DISABLE_SECCOMP=1 \
        man --warnings=w -l "$file" >"$work/out" 2>"$work/err"
    else
      groff -man -ww -z "$file" >"$work/out" 2>"$work/err"
    fi
    status=$?
    if ((status != 0)) || [[ -s $work/err ]]; then
      fail "$reader read $page with status $status and these messages:"
      sed 's/^/  | /' "$work/err" >&2
    elif [[ $reader == man && ! -s $work/out ]]; then
      fail "man -l $page showed nothing"
    fi
  done
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if ((${#readers[@]} == 0)); then
  echo "SKIP: the install checks passed, but neither man (man-db) nor groff (groff-base) is installed to read the manual pages"
  exit $SKIP
fi
echo "installed into a fresh prefix: ${programs[*]} in bin/, ${pages[*]} in share/man/man1, read by ${readers[*]} without a warning"
