#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a scratch prefix and uses it as a user and a
# packager would: the public headers and nothing else, no path of the build
# or source tree in anything installed, every C and C++ program of the
# README built and run, the first C one built with pkg-config (shared,
# then fully static with --static), a C++ program
# built with find_package(icv_host) and the compiler's default standard, a
# C-only CMake project linking icv::host_static, all of them converting.
# Then the
# prefix is moved elsewhere and icvconv, the C program and the C++ program
# convert again with no environment variable pointing at the modules: each
# finds them from where it lies now.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d /tmp/icv-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
unset ICV_MODULE_PATH
fail() { echo "check_install: $*" >&2; exit 1; }

# On a cross build (tests/CMakeLists.txt sets these): the target's compiler
# and binutils, its libraries beside the C library's, its toolchain file,
# and its programs started through the emulator, never through binfmt_misc.
tools=${ICV_TEST_TOOL_PREFIX:-}
read -r -a emulator <<<"${ICV_TEST_EMULATOR:-}"
target_libs=${ICV_TEST_TARGET_LIBRARY_PATH:-}
cc=(cc)
cxx=(c++)
if [ -n "$tools" ]; then
  cc=("${tools}gcc" -Wl,-rpath-link,"$target_libs")
  cxx=("${tools}g++" -Wl,-rpath-link,"$target_libs")
  IFS=: read -r -a dirs <<<"$target_libs"
  for d in "${dirs[@]}"; do cc+=(-L"$d"); cxx+=(-L"$d"); done
fi
# run_target LIBRARY_PATH PROGRAM ARGS...: runs a target program with
# LIBRARY_PATH (may be empty) on its LD_LIBRARY_PATH.
run_target() {
  local library_path=$1
  shift
  if [ ${#emulator[@]} -gt 0 ]; then
    "${emulator[@]}" -E LD_LIBRARY_PATH="${library_path:+$library_path:}$target_libs" "$@"
  elif [ -n "$library_path" ]; then
    LD_LIBRARY_PATH=$library_path "$@"
  else
    "$@"
  fi
}

prefix=$scratch/first
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name icv_host.pc)
[ -n "$pc" ] || fail "no icv_host.pc installed"
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$pc")
[ -n "$libdir" ] || fail "icv_host.pc has no prefix-relative libdir"

for f in bin/icvconv "$libdir/libicv_host.so.1" "$libdir/libicv_host.a" \
         "$libdir/icv/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so" \
         "$libdir/cmake/icv_host/icv_hostConfig.cmake" \
         "$libdir/cmake/icv_host/icv_hostConfigVersion.cmake" \
         include/icv/icv_host.h include/icv/icv_host_c.h include/icv/icv_version.h \
         include/icv/icv_module.h; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The documentation, wherever the configured directories put it.
for pattern in '*/man1/icvconv.1' '*/man3/icv_host.3' \
               '*/bash-completion/completions/icvconv' \
               '*/doc/*/LICENSE' '*/doc/*/README.md' '*/doc/*/CHANGELOG.md'; do
  [ -n "$(find "$prefix" -path "$prefix/$pattern")" ] || fail "not installed: $pattern"
done
headers=$(cd "$prefix/include/icv" && ls | sort | tr '\n' ' ')
[ "$headers" = "icv_host.h icv_host_c.h icv_module.h icv_version.h " ] ||
  fail "installed headers are not the public ones alone: $headers"

# What an installed program can see at run time (debug information aside,
# which records where it was compiled) names no directory of this machine's
# build; nor does any installed text file.
while IFS= read -r -d '' f; do
  magic=$(head -c4 "$f" | od -An -c | tr -d ' ')
  if [ "$magic" = '177ELF' ] || [ "$magic" = '!<ar' ]; then
    "${tools}objcopy" --strip-debug "$f" "$scratch/stripped"
    f_seen=$scratch/stripped
  else
    f_seen=$f
  fi
  if grep -aqF -e "$build" -e "$source" "$f_seen"; then
    fail "${f#"$prefix"/} names the build or source tree"
  fi
done < <(find "$prefix" -type f -print0)

# 'h', 'i', U+1F600 in UCS-4 big-endian, and what they become.
printf '\000\000\000\150\000\000\000\151\000\001\366\000' >"$scratch/in"
expected=feff00680069d83dde00
hex() { od -An -tx1 | tr -d ' \n'; }

# Every C and C++ program of the README, exactly as printed there (the
# fenced blocks tagged c and cpp), built against the install with warnings
# as errors and run: each must exit 0 and write UTF-16 with its mark. The
# first C program is used again below.
mkdir "$scratch/readme"
awk -v dir="$scratch/readme" '
  /^```(c|cpp)$/ { n++; file = sprintf("%s/%02d.%s", dir, n, substr($0, 4)); next }
  file != "" && /^```$/ { close(file); file = ""; next }
  file != "" { print > file }' "$source/README.md"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
programs=0
for program in "$scratch"/readme/*; do
  case $program in
    *.c) "${cc[@]}" -std=c99 -Wall -Wextra -Werror "$program" $(pkg-config --cflags --libs icv_host) \
            -o "${program%.*}" 2>"$scratch/readme.err" ;;
    *) "${cxx[@]}" -std=c++20 -Wall -Wextra -Werror "$program" $(pkg-config --cflags --libs icv_host) \
           -o "${program%.*}" 2>"$scratch/readme.err" ;;
  esac || fail "README program ${program##*/} does not build: $(cat "$scratch/readme.err")
$(cat "$program")"
  got=$(run_target "$prefix/$libdir" "${program%.*}" 2>"$scratch/readme.err" | hex) ||
    fail "README program ${program##*/} failed: $(cat "$scratch/readme.err")"
  case $got in feff*) ;; *) fail "README program ${program##*/} wrote $got" ;; esac
  programs=$((programs + 1))
done
ls "$scratch"/readme/*.c >/dev/null 2>&1 && ls "$scratch"/readme/*.cpp >/dev/null 2>&1 ||
  fail "the README has no C or no C++ program"
cp "$(ls "$scratch"/readme/*.c | head -1)" "$scratch/hello.c"
"${cc[@]}" -std=c99 -Wall -Werror "$scratch/hello.c" $(pkg-config --cflags --libs icv_host) \
   -o "$scratch/hello"
readelf -d "$scratch/hello" | grep -q 'NEEDED.*\[libicv_host.so.1\]' ||
  fail "the C program does not use libicv_host.so.1"
got=$(run_target "$prefix/$libdir" "$scratch/hello" | hex)
[ "$got" = feff00680069 ] || fail "C program (shared) wrote $got"
# Fully static, as a user types it: the archive and, through
# Requires.private and Libs.private, libelf's own needs (zlib) and the C++
# runtime, all as archives. glibc warns that a static dlopen needs its own
# shared libraries at run time, which is how the host loads modules.
"${cc[@]}" -static -std=c99 "$scratch/hello.c" $(pkg-config --static --cflags --libs icv_host) \
   -o "$scratch/hello-static" 2>"$scratch/static.err" ||
  fail "static link failed: $(cat "$scratch/static.err")"
readelf -d "$scratch/hello-static" 2>/dev/null | grep -q NEEDED &&
  fail "the static C program needs shared libraries: $(readelf -d "$scratch/hello-static" | grep NEEDED)"
# Linked into a program outside the prefix, the host cannot tell the
# prefix from where it lies: the program names the module directory.
got=$(ICV_MODULE_PATH=$prefix/$libdir/icv run_target "" "$scratch/hello-static" | hex)
[ "$got" = feff00680069 ] || fail "C program (static) wrote $got"

# A C++ program through the CMake package.
# A cross build finds the package by its directory: the toolchain file
# keeps every other search inside the target's directories.
cross=()
if [ -n "${ICV_TEST_TOOLCHAIN_FILE:-}" ]; then
  cross=(-DCMAKE_TOOLCHAIN_FILE="$ICV_TEST_TOOLCHAIN_FILE"
         -Dicv_host_DIR="$prefix/$libdir/cmake/icv_host")
fi
cmake -S "$source/tests/install/cxx_consumer" -B "$scratch/cxx" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release "${cross[@]}" >/dev/null
cmake --build "$scratch/cxx" >/dev/null
got=$(run_target "" "$scratch/cxx/consumer" <"$scratch/in" 2>"$scratch/cxx.err" | hex)
[ "$got" = "$expected" ] || fail "C++ program wrote $got"
grep -qxF "$prefix/$libdir/icv/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so" "$scratch/cxx.err" ||
  fail "C++ program loaded $(cat "$scratch/cxx.err")"

# A C-only CMake project on the static library.
cmake -S "$source/tests/install/c_consumer" -B "$scratch/c" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release "${cross[@]}" >/dev/null
cmake --build "$scratch/c" >"$scratch/c.log" 2>&1 ||
  fail "C-only CMake project on icv::host_static: $(cat "$scratch/c.log")"
readelf -d "$scratch/c/c_consumer" | grep -q 'NEEDED.*libicv_host' &&
  fail "the C-only CMake project uses the shared library"
got=$(ICV_MODULE_PATH=$prefix/$libdir/icv run_target "" "$scratch/c/c_consumer" <"$scratch/in" | hex)
[ "$got" = "$expected" ] || fail "C-only CMake program wrote $got"

# Moved: every one of them looks beside itself first, so the module each
# loads is the moved tree's, whatever the configured prefix holds.
moved=$scratch/moved
mv "$prefix" "$moved"
module=$moved/$libdir/icv/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so
got=$(run_target "" "$moved/bin/icvconv" "$scratch/in" | hex)
[ "$got" = "$expected" ] || fail "moved icvconv wrote $got"
run_target "" "$moved/bin/icvconv" -l | grep -q "^$module: version 1" ||
  fail "moved icvconv does not list $module first: $(run_target "" "$moved/bin/icvconv" -l)"
[ "$(run_target "" "$moved/bin/icvconv" -l | sed -n 's/^search path: \([^:]*\).*/\1/p')" = "$moved/$libdir/icv" ] ||
  fail "moved icvconv does not search $moved/$libdir/icv first"
got=$(run_target "$moved/$libdir" "$scratch/hello" | hex)
[ "$got" = feff00680069 ] || fail "C program on the moved library wrote $got"
got=$(run_target "$moved/$libdir" "$scratch/cxx/consumer" <"$scratch/in" 2>"$scratch/cxx.err" | hex)
[ "$got" = "$expected" ] || fail "C++ program on the moved library wrote $got"
grep -qxF "$module" "$scratch/cxx.err" ||
  fail "C++ program on the moved library loaded $(cat "$scratch/cxx.err")"
echo "install ok: headers, no build paths, $programs README programs, C (pkg-config, shared and fully static), C++ (CMake, default standard), C (CMake, static), moved prefix"
