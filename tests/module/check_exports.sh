#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module's dynamic symbol table holds exactly its entry points and
# _lib_version, it needs no library but the C library (no C++ runtime, no
# libm), whichever compiler linked it, and it has no writable data of its
# own (the only writable symbols are the C runtime's start-up bookkeeping).
set -euo pipefail
so=$1
expected="_icv_ciconvstr _icv_close _icv_flag_action _icv_iconv _icv_iconvctl _icv_iconvstr _icv_open _icv_open_attr _icv_restore_hex _icv_ucs_restore_hex _lib_version"
actual=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"; echo "expected: $expected"; exit 1
fi
# Libraries: the C library and nothing else, but for the dynamic loader
# itself, which a link may name where the C library's symbols live there.
needed=$(readelf -d "$so" | awk '/NEEDED/ {print $5}' | tr -d '[]' | tr '\n' ' ' | sed 's/ $//')
others=$(tr ' ' '\n' <<<"$needed" | grep -v -x -E 'libc\.so\.[0-9.]+|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|ld64\.so\.[0-9]+|ld\.so\.[0-9]+' || true)
if [ -n "$others" ] || ! grep -q -E '(^| )libc\.so\.' <<<"$needed"; then
  echo "the module needs more than the C library: $needed"; exit 1
fi
# ARM's mapping symbols ($d, $x and the like) only mark where data and
# code begin, and take the type of their section.
writable=$(nm "$so" | awk '$2 ~ /^[bBdD]$/ {print $3}' | grep -v -E '^\$[adtx](\..*)?$' |
  grep -v -x -E '_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__TMC_END__|__dso_handle|completed\.0|__do_global_dtors_aux_fini_array_entry|__frame_dummy_init_array_entry|__cpu_model|__cpu_features2' || true)
if [ -n "$writable" ]; then
  echo "writable data: $writable"; exit 1
fi
echo "exports ok"
