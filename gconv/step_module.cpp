// SPDX-License-Identifier: MIT
// Finding and loading the module for a conversion step (see step_module.h).
// The bridge's own directory is the one it was loaded from, as the dynamic
// loader recorded it, made absolute: when the bridge is installed next to
// the module, that directory holds the module it was built with, whatever
// ICV_MODULE_PATH says.
//
// glibc ends a step when its last descriptor closes and inits it again at
// the next open, so a program that opens and closes one descriptor at a
// time goes through init and end every time. Mapping and relocating the
// module anew each time cost about a tenth of a millisecond per
// descriptor; so the first load marks the module RTLD_NODELETE, and the
// dlopen of every later init only finds it in the loader's list. The
// mapping stays for the life of the process, as glibc keeps its own gconv
// modules, and costs the same whether one descriptor was opened or a
// million.
#include "step_module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "module_loader.h"
#include "module_lookup.h"

namespace icv::gconv {
namespace {

// Fills `dir` (PATH_MAX bytes) with the absolute directory of this shared
// object; false when it cannot be told, and the lookup then goes without.
bool own_directory(char* dir) noexcept {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&load_step_module), &info) == 0 ||
      info.dli_fname == nullptr) {
    return false;
  }
  if (info.dli_fname[0] == '/') {
    // Absolute already (glibc joins the GCONV_PATH entry and the file
    // name); resolving it would cost a system call per path component.
    const std::size_t length = std::strlen(info.dli_fname);
    if (length >= PATH_MAX) return false;
    std::memcpy(dir, info.dli_fname, length + 1);
  } else if (realpath(info.dli_fname, dir) == nullptr) {
    return false;
  }
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) return false;
  slash[slash == dir ? 1 : 0] = '\0';
  return true;
}

}  // namespace

StepModule* load_step_module(StepRole role) noexcept {
  char dir[PATH_MAX];
  const bool have_dir = own_directory(dir);
  const host::LookupResult found = host::find_module(
      SOURCE_ENCODING, TARGET_ENCODING, have_dir ? dir : nullptr);
  if (!found.found) return nullptr;
  const host::LoadResult loaded = host::load_module_file(found.path);
  if (loaded.handle == nullptr) return nullptr;
  // Promotes the loaded object to RTLD_NODELETE (see above); the extra
  // reference is dropped at once.
  if (void* pin = dlopen(found.path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD |
                                         RTLD_NODELETE)) {
    dlclose(pin);
  }

  void* memory = std::malloc(sizeof(StepModule));
  if (memory == nullptr) {
    host::unload_module(loaded.handle);
    return nullptr;
  }
  return new (memory) StepModule{loaded.handle, loaded.entry.iconv, role, {1}};
}

bool release_step_module(StepModule* record) noexcept {
  if (record->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  host::unload_module(record->handle);
  record->~StepModule();
  std::free(record);
  return true;
}

}  // namespace icv::gconv
