#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole-file figure: icvconv on a large UCS-4 file (CJK-heavy text,
# big-endian) against glibc's iconv program and against cat, as ratios of
# median wall time, with the peak memory of each and icvconv's peak at two
# file sizes to show that it does not grow with the input.
#
#   bench/whole_file.sh [BUILD_DIR] [SIZE_MIB]     (defaults: build/release, 512)
#
# Timing uses hyperfine when it is installed, else a plain loop of runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
size_mib=${2:-512}
runs=5
icvconv=$build/tools/icvconv
modules=$build/lib/icv

if [ ! -x "$icvconv" ]; then
  echo "whole_file: $icvconv is not built; build the tools first (skipped)" >&2
  exit 0
fi
if ! command -v iconv >/dev/null; then
  echo "whole_file: glibc's iconv program is missing (skipped)" >&2
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/icv_whole_file.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 16 MiB of text, repeated to the size asked for.
python3 - "$work/chunk" <<'PY'
import random, struct, sys
rng = random.Random(20261220)
chars = []
for _ in range(4 << 20):
    r = rng.random()
    chars.append(rng.randrange(0x4E00, 0xA000) if r < 0.8 else
                 (0x20 if r < 0.82 else rng.randrange(0x61, 0x7B)))
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack(">%dI" % len(chars), *chars))
PY
: > "$work/input"
for _ in $(seq $((size_mib / 16))); do cat "$work/chunk" >> "$work/input"; done
rm "$work/chunk"
head -c $((64 << 20)) "$work/input" > "$work/small"

cat_cmd="cat '$work/input' > '$work/out.cat'"
glibc_cmd="iconv -f UCS-4 -t UTF-16BE '$work/input' > '$work/out.glibc'"
icv_cmd="ICV_MODULE_PATH='$modules' '$icvconv' '$work/input' > '$work/out.icv'"

# The converters must agree before their times mean anything; icvconv's
# output starts with the mark FE FF, glibc's UTF-16BE has none.
eval "$glibc_cmd"
eval "$icv_cmd"
if ! tail -c +3 "$work/out.icv" | cmp -s - "$work/out.glibc"; then
  echo "whole_file: icvconv and glibc iconv disagree" >&2
  exit 1
fi

echo "input: $size_mib MiB of UCS-4 text; $runs runs each; median wall time"
declare -A median
if command -v hyperfine >/dev/null; then
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    -n cat "$cat_cmd" -n glibc "$glibc_cmd" -n icvconv "$icv_cmd" >&2
  while read -r name value; do median[$name]=$value; done < <(python3 - "$work/times.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["median"])
PY
)
else
  for name in cat glibc icvconv; do
    case $name in
      cat) cmd=$cat_cmd ;; glibc) cmd=$glibc_cmd ;; icvconv) cmd=$icv_cmd ;;
    esac
    times=()
    for _ in $(seq "$runs"); do
      start=$(date +%s.%N)
      eval "$cmd"
      end=$(date +%s.%N)
      times+=("$(echo "$end - $start" | bc)")
    done
    median[$name]=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  done
fi

peak() {  # peak resident memory in KiB of one run of a shell command
  /usr/bin/time -f '%M' -o "$work/peak" sh -c "$1" && cat "$work/peak"
}
peak_icv_small=$(peak "ICV_MODULE_PATH='$modules' '$icvconv' '$work/small' > '$work/out.small'")

printf '%-10s %10s %12s\n' program "seconds" "peak KiB"
printf '%-10s %10.3f %12s\n' cat "${median[cat]}" "$(peak "$cat_cmd")"
printf '%-10s %10.3f %12s\n' glibc "${median[glibc]}" "$(peak "$glibc_cmd")"
printf '%-10s %10.3f %12s\n' icvconv "${median[icvconv]}" "$(peak "$icv_cmd")"
echo "icvconv peak on a 64 MiB file: $peak_icv_small KiB"
python3 - "${median[cat]}" "${median[glibc]}" "${median[icvconv]}" <<'PY'
import sys
cat, glibc, icv = map(float, sys.argv[1:])
print("icvconv / cat time:   %.2f  (target at most 1.5)" % (icv / cat))
print("glibc / icvconv time: %.2f  (target at least 5)" % (glibc / icv))
PY
