#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared host library is libicv_host.so.1 by its SONAME and exports
# the public API alone, every name under the version node ICV_HOST_1.0:
# the C functions of icv_host_c.h and the members of the C++ classes of
# icv_host.h. The lookup and loading inside and the C++ library templates
# it instantiates stay local, so they never become part of its ABI.
set -euo pipefail
so=$1
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libicv_host.so.1" ]; then
  echo "SONAME is '$soname', expected libicv_host.so.1"; exit 1
fi
symbols=$(nm -DC --defined-only "$so" | cut -d' ' -f3-)
unversioned=$(grep -v -e '@@ICV_HOST_1\.0$' -e '^ICV_HOST_1\.0$' <<<"$symbols" || true)
if [ -n "$unversioned" ]; then
  echo "exported outside ICV_HOST_1.0:"; echo "$unversioned"; exit 1
fi
# Names without their parameter lists and versions, each once.
actual=$(grep -v '^ICV_HOST_1\.0$' <<<"$symbols" |
  sed -e 's/@@ICV_HOST_1\.0$//' -e 's/\[abi:[^]]*\]//g' -e 's/(.*//' | sort -u)
expected=$(sort <<'NAMES'
icvh_close
icvh_control
icvh_convert_all
icvh_iconv
icvh_last_error
icvh_open
icvh_open_behaviour
icvh_output_size
icv::host::list_modules
icv::host::Module::convert_string
icv::host::Module::lib_version
icv::host::Module::load
icv::host::Module::load_file
icv::host::Module::path
icv::host::Stream::behaviour
icv::host::Stream::control
icv::host::Stream::convert
icv::host::Stream::convert_all
icv::host::Stream::iconv
icv::host::Stream::operator=
icv::host::Stream::output_size
icv::host::Stream::reset
icv::host::Stream::set_behaviour
icv::host::Stream::Stream
icv::host::Stream::~Stream
typeinfo for icv::host::ModuleError
typeinfo name for icv::host::ModuleError
vtable for icv::host::ModuleError
NAMES
)
if [ "$actual" != "$expected" ]; then
  echo "exported names differ from the public API (< exported, > expected):"
  diff <(echo "$actual") <(echo "$expected") || true
  exit 1
fi
echo "shared host library exports ok"
