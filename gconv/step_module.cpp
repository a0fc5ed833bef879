// Finding and loading the module for a conversion step (see step_module.h).
// The bridge's own directory is the one it was loaded from, as the dynamic
// loader recorded it, resolved to an absolute path: when the bridge is
// installed next to the module, that directory holds the module it was
// built with, whatever ICV_MODULE_PATH says.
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
  if (realpath(info.dli_fname, dir) == nullptr) return false;
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) return false;
  slash[slash == dir ? 1 : 0] = '\0';
  return true;
}

}  // namespace

StepModule* load_step_module() noexcept {
  char dir[PATH_MAX];
  const bool have_dir = own_directory(dir);
  const host::LookupResult found = host::find_module(
      SOURCE_ENCODING, TARGET_ENCODING, have_dir ? dir : nullptr);
  if (!found.found) return nullptr;
  const host::LoadResult loaded = host::load_module_file(found.path);
  if (loaded.handle == nullptr) return nullptr;

  void* memory = std::malloc(sizeof(StepModule));
  if (memory == nullptr) {
    host::unload_module(loaded.handle);
    return nullptr;
  }
  return new (memory) StepModule{loaded.handle, loaded.entry.open_attr,
                                 loaded.entry.iconv, loaded.entry.close,
                                 {1}};
}

bool release_step_module(StepModule* record) noexcept {
  if (record->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  host::unload_module(record->handle);
  record->~StepModule();
  std::free(record);
  return true;
}

}  // namespace icv::gconv
