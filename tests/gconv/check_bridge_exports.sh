#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bridge's dynamic symbol table holds exactly the three names glibc
# looks up, and it has no writable data of its own: the only writable
# symbols are the toolchain's start-up bookkeeping (and on AArch64 libgcc's
# flag for its outline atomics, __aarch64_have_lse_atomics, set once by
# libgcc's own constructor).
set -euo pipefail
so=$1
expected="gconv gconv_end gconv_init"
actual=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"; echo "expected: $expected"; exit 1
fi
# Object symbols whose section is .data or .bss (.data.rel.ro is made
# read-only once relocated).
writable_sections=$(readelf -W -S "$so" |
  sed -n 's/^ *\[ *\([0-9]*\)\] \(\.data\|\.bss\) .*/\1/p' | tr '\n' ' ')
writable=$(readelf -W -s "$so" |
  awk -v sections=" $writable_sections" '$4 == "OBJECT" && index(sections, " " $7 " ") {print $8}' |
  grep -v -x -E '__dso_handle|completed\.0|__TMC_END__|DW\.ref\.__gxx_personality_v0|__aarch64_have_lse_atomics' || true)
if [ -n "$writable" ]; then
  echo "writable data: $writable"; exit 1
fi
echo "exports ok"
