#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# icvconv's manual page and bash completion keep up with the program:
# every option that `icvconv --help` shows is documented in icvconv(1) and
# offered by the completion; both manual pages format without a warning;
# and the completion gives what a user expects at the usual places.
set -euo pipefail
icvconv=$1
manpage=$2
library_manpage=$3
completion=$4
fake_modules=$5
fail() { echo "check_docs: $*" >&2; exit 1; }
# On a cross build icvconv runs under the emulator (ICV_TEST_EMULATOR, set
# by tests/CMakeLists.txt): through a script of the same name, which the
# completion runs as it would run icvconv.
if [ -n "${ICV_TEST_EMULATOR:-}" ]; then
  wrapper_dir=$(mktemp -d /tmp/icv-docs-XXXXXX)
  trap 'rm -rf "$wrapper_dir"' EXIT
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$ICV_TEST_EMULATOR" "$icvconv" >"$wrapper_dir/icvconv"
  chmod +x "$wrapper_dir/icvconv"
  icvconv=$wrapper_dir/icvconv
fi

# Option words of the help: -x or --word after the start of a line, a
# space, a comma or '['.
options=$("$icvconv" --help | grep -oE '(^|[ ,[])(-[A-Za-z?]|--[a-z][a-z-]*)' |
          sed 's/^[ ,[]//' | sort -u)
[ -n "$options" ] || fail "no options found in icvconv --help"
# In roff a minus is written \-; the text a reader sees has plain ones.
page=$(sed 's/\\-/-/g' "$manpage")
for option in $options; do
  grep -qF -- "$option" <<<"$page" || fail "icvconv(1) does not mention $option"
  grep -qF -- "$option" "$completion" || fail "the completion does not offer $option"
done

if command -v groff >/dev/null; then
  for page_file in "$manpage" "$library_manpage"; do
    warnings=$(groff -man -ww -z "$page_file" 2>&1)
    [ -z "$warnings" ] || fail "$page_file: $warnings"
  done
fi

# The completion, as bash calls it: the words so far, the current one last.
complete_words() {
  bash -c 'source "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
           _icvconv; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort | tr '\n' ' '
}
check() {
  local expected=$1; shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$expected" ] || fail "completing '$*' gave '$got', expected '$expected'"
}
# The completion runs only the icvconv found on PATH: this one.
PATH=$(dirname -- "$icvconv"):$PATH
check "--illegal " "$icvconv" --ill
check "hex replace skip stop " "$icvconv" --illegal ""
check "IL NI " "$icvconv" --restore ""
# Encoding names: the aliases and the listed modules' own names, in any case.
check "UCS-4 UCS-4-BIG-ENDIAN " "$icvconv" -f ucs
check "UTF-16 UTF-16-BIG-ENDIAN " "$icvconv" -t u
# A module found on the search path lends its two names.
export ICV_MODULE_PATH=$fake_modules/other
check "HOST-TEST-FROM " "$icvconv" -f host
check "HOST-TEST-TO " "$icvconv" -t host
unset ICV_MODULE_PATH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" ${wrapper_dir:+"$wrapper_dir"}' EXIT
touch "$scratch/input.ucs4" "$scratch/other"
check "$scratch/input.ucs4 " "$icvconv" "$scratch/in"
check "$scratch/input.ucs4 " "$icvconv" -o "$scratch/in"
# A module's names come back quoted, so that a planted name is text, not a
# command; a candidate is never taken for a pattern of file names.
mkdir "$scratch/modules"
cp "$fake_modules/other/HOST-TEST-FROM+HOST-TEST-TO.so" "$scratch/modules/\$(touch PWNED)+HOST-TEST-TO.so"
cp "$fake_modules/other/HOST-TEST-FROM+HOST-TEST-TO.so" "$scratch/modules/*+HOST-TEST-TO.so"
export ICV_MODULE_PATH=$scratch/modules
check '\$\(touch\ PWNED\) ' "$icvconv" -f '$'
check '\* ' "$icvconv" -f '*'
# A program of the name in the current directory, or any other typed as
# the command, is not run to find the names: it gets the aliases only.
mkdir "$scratch/cwd"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$scratch" >"$scratch/cwd/icvconv"
chmod +x "$scratch/cwd/icvconv"
got=$(cd "$scratch/cwd" && complete_words ./icvconv -f '')
[ "$got" = "UCS-4 UCS-4-BIG-ENDIAN UTF-32 " ] || fail "completing './icvconv -f' gave '$got'"
[ ! -e "$scratch/ran" ] || fail "completing ran ./icvconv"
[ ! -e PWNED ] && [ ! -e "$scratch/cwd/PWNED" ] || fail "completing ran a module's name"
unset ICV_MODULE_PATH
echo "docs ok: $(wc -w <<<"$options") options in the manual page and the completion"
