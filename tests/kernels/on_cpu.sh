#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program on an emulated CPU model (tests/kernels/CMakeLists.txt):
#   on_cpu.sh EMULATOR [ITS ARGUMENTS...] -- PROGRAM [--skip PATTERNS REASON]
# --skip leaves out the GoogleTest tests that PATTERNS match (a filter's
# ':'-separated list) and prints them with the reason. qemu's warnings
# about features of the model that it does not emulate (pcid, x2apic, rtm
# and the like, none of which the tests use) are dropped.
set -euo pipefail
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  emulator+=("$1")
  shift
done
shift
program=$1
shift
args=()
if [ "${1:-}" = --skip ]; then
  echo "skipped under emulation: $2 ($3)"
  args+=("--gtest_filter=-$2")
  shift 3
fi
"${emulator[@]}" "$program" "${args[@]}" "$@" 2>&1 |
  { grep -v "TCG doesn't support requested feature" || true; }
