#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a scratch prefix and converts with glibc's
# iconv program from there, as a user does after installing: the bridge,
# its gconv-modules file and the module must all land where GCONV_PATH
# finds them, and the bridge must find the module without the build tree.
set -euo pipefail
build=$1
iconv_program=$2
prefix=$(mktemp -d /tmp/icv-gconv-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
dir="$prefix/lib/icv"
for f in gconv-modules icv_gconv.so UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so; do
  [ -f "$dir/$f" ] || { echo "not installed: $dir/$f"; exit 1; }
done
# 'A', U+1F600 and 'B' in UCS-4 big-endian.
printf '\000\000\000\101\000\001\366\000\000\000\000\102' > "$prefix/in"
# On a cross build the target's iconv runs under the emulator
# (ICV_TEST_EMULATOR, from tests/CMakeLists.txt).
read -r -a emulator <<<"${ICV_TEST_EMULATOR:-}"
got=$(env -u ICV_MODULE_PATH GCONV_PATH="$dir" "${emulator[@]}" "$iconv_program" \
        -f UCS-4-BIG-ENDIAN -t UTF-16-BIG-ENDIAN "$prefix/in" | od -An -tx1 | tr -d ' \n')
expected=feff0041d83dde000042
if [ "$got" != "$expected" ]; then
  echo "installed bridge wrote $got, expected $expected"; exit 1
fi
echo "installed bridge ok"
