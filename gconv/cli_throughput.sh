#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throughput of glibc's iconv program through the bridge against icvconv on
# one large file (named on the command line), and glibc's own UCS-4 to UTF-16 converter as a peer; each
# run three times, the best shown, output to /dev/null.
#   gconv/cli_throughput.sh [build-dir] [MiB]
set -euo pipefail
build=${1:-build/release}
mib=${2:-256}
dir=$(cd "$build/lib/icv" && pwd)
icvconv="$build/tools/icvconv"
work=$(mktemp -d /tmp/icv-gconv-throughput-XXXXXX)
trap 'rm -rf "$work"' EXIT

# 16 characters: ASCII, Latin, CJK and a surrogate pair, UCS-4 big-endian;
# doubled up to the size asked for.
printf '\0\0\0H\0\0\0e\0\0\0l\0\0\0l\0\0\0o\0\0\0 \0\0\0\351\0\0\0\374\0\0N\0\0\0\226\207\0\1\366\0\0\0\0,\0\0\0 \0\0\0w\0\0\0o\0\0\0\n' > "$work/in"
while [ "$(stat -c %s "$work/in")" -lt $((mib << 20)) ]; do
  cat "$work/in" "$work/in" > "$work/next" && mv "$work/next" "$work/in"
done
bytes=$(stat -c %s "$work/in")

best() {  # prints the best wall time of three runs of "$@", in seconds
  local best_ns=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" "$work/in" > /dev/null
    end=$(date +%s%N)
    local ns=$((end - start))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo "$best_ns"
}

report() {
  local name=$1 ns=$2
  awk -v n="$name" -v ns="$ns" -v b="$bytes" \
    'BEGIN { printf "%-34s %7.3f s  %8.1f MiB/s of input\n", n, ns / 1e9, b / 1048576 / (ns / 1e9) }'
}

echo "input: $((bytes >> 20)) MiB of UCS-4"
report "icvconv" "$(best "$icvconv" -f UCS-4-BIG-ENDIAN -t UTF-16-BIG-ENDIAN)"
report "iconv through the bridge" \
  "$(GCONV_PATH="$dir" best iconv -f UCS-4-BIG-ENDIAN -t UTF-16-BIG-ENDIAN)"
# The two steps through INTERNAL that a system-wide install uses.
report "iconv, bridge through INTERNAL" \
  "$(GCONV_PATH="$build/gconv/through-internal" best iconv -f UCS-4-BIG-ENDIAN -t UTF-16-BIG-ENDIAN)"
report "iconv, glibc's UCS-4BE to UTF-16BE" "$(best iconv -f UCS-4BE -t UTF-16BE)"
