#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# glibc's iconvconfig must take the system-wide list of the bridge (it
# crashes on a direct step between two names that are not INTERNAL) and
# file both names with the bridge: the package's scripts run it on the
# installed drop-in. Written to a scratch cache; glibc's own is not touched.
set -euo pipefail
iconvconfig=$1
dir=$2
scratch=$(mktemp -d /tmp/icv-iconvconfig-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
"$iconvconfig" --nostdlib -o "$scratch/cache" "$dir" || {
  echo "iconvconfig failed (status $?) on $dir/gconv-modules"; exit 1; }
for name in UCS-4-BIG-ENDIAN// UCS4-BIG-ENDIAN// UTF-16-BIG-ENDIAN// UTF16-BIG-ENDIAN// icv_gconv.so; do
  grep -qaF "$name" "$scratch/cache" || { echo "the cache lacks $name"; exit 1; }
done
echo "iconvconfig ok"
