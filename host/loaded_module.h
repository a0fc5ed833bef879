// SPDX-License-Identifier: MIT
// The record behind a Module: the dlopen handle, the file it came from and
// its resolved entry points. Released when the last Module copy or Stream
// of it goes away. Private to the host library.
#ifndef ICV_HOST_LOADED_MODULE_H
#define ICV_HOST_LOADED_MODULE_H

#include <string>
#include <utility>

#include "icv_host.h"
#include "module_loader.h"

namespace icv::host {

struct Module::Loaded {
  void* handle;
  std::string path;
  std::int32_t lib_version;
  EntryPoints entry;

  Loaded(const LoadResult& r, std::string file)
      : handle(r.handle),
        path(std::move(file)),
        lib_version(r.lib_version),
        entry(r.entry) {}
  ~Loaded() { unload_module(handle); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

}  // namespace icv::host

#endif  // ICV_HOST_LOADED_MODULE_H
