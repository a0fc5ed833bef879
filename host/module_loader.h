// SPDX-License-Identifier: MIT
// Loading one module file and checking it before any of its code is
// called: the file must be a regular file named by an absolute path, it is
// opened with RTLD_NOW | RTLD_LOCAL, its `_lib_version` must be the version
// this host speaks, and every entry point must be there. Like the lookup,
// this is noexcept and allocation-free so that C-linkage callers may use it.
#ifndef ICV_HOST_MODULE_LOADER_H
#define ICV_HOST_MODULE_LOADER_H

#include <cstdint>

#include "icv_module.h"
#include "module_lookup.h"

namespace icv::host {

// The resolved entry points of one loaded module.
struct EntryPoints {
  open_fn open;
  open_attr_fn open_attr;
  close_fn close;
  iconv_fn iconv;
  iconvctl_fn iconvctl;
  flag_action_fn flag_action;
  iconvstr_fn iconvstr;
  ciconvstr_fn ciconvstr;
  restore_hex_fn restore_hex;
  ucs_restore_hex_fn ucs_restore_hex;
};

// A loaded module. `handle` null: the load was refused, `message` says why
// and names the file. Otherwise the caller owns `handle` and releases it
// with unload_module once no stream of the module is open any more.
struct LoadResult {
  void* handle;
  std::int32_t lib_version;
  EntryPoints entry;
  char message[MESSAGE_CAPACITY];
};

LoadResult load_module_file(const char* path) noexcept;
void unload_module(void* handle) noexcept;

}  // namespace icv::host

#endif  // ICV_HOST_MODULE_LOADER_H
