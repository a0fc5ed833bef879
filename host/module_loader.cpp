// SPDX-License-Identifier: MIT
// Opening, checking and releasing one module file (see module_loader.h).
#include "module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "text_buffer.h"

namespace icv::host {
namespace {

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out) noexcept {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

// Resolves every entry point; returns the name of the first one missing,
// or null when all are there.
const char* resolve_all(void* handle, EntryPoints& e) noexcept {
  if (!resolve(handle, "_icv_open", e.open)) return "_icv_open";
  if (!resolve(handle, "_icv_open_attr", e.open_attr)) return "_icv_open_attr";
  if (!resolve(handle, "_icv_close", e.close)) return "_icv_close";
  if (!resolve(handle, "_icv_iconv", e.iconv)) return "_icv_iconv";
  if (!resolve(handle, "_icv_iconvctl", e.iconvctl)) return "_icv_iconvctl";
  if (!resolve(handle, "_icv_flag_action", e.flag_action)) {
    return "_icv_flag_action";
  }
  if (!resolve(handle, "_icv_iconvstr", e.iconvstr)) return "_icv_iconvstr";
  if (!resolve(handle, "_icv_ciconvstr", e.ciconvstr)) return "_icv_ciconvstr";
  if (!resolve(handle, "_icv_restore_hex", e.restore_hex)) {
    return "_icv_restore_hex";
  }
  if (!resolve(handle, "_icv_ucs_restore_hex", e.ucs_restore_hex)) {
    return "_icv_ucs_restore_hex";
  }
  return nullptr;
}

LoadResult refuse(LoadResult& r, const char* path, std::string_view reason,
                  std::string_view detail = {}) noexcept {
  TextBuffer m{r.message, sizeof r.message};
  m.append("refused module ");
  m.append_escaped(path);
  m.append(": ");
  m.append(reason);
  m.append_escaped(detail);  // dlerror's text repeats the path
  r.handle = nullptr;
  return r;
}

}  // namespace

LoadResult load_module_file(const char* path) noexcept {
  LoadResult r{};
  if (path == nullptr || path[0] != '/') {
    return refuse(r, path == nullptr ? "(null)" : path,
                  "not an absolute path");
  }
  struct stat st {};
  if (stat(path, &st) != 0) return refuse(r, path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse(r, path, "not a regular file");

  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return refuse(r, path, "cannot be loaded: ",
                  why != nullptr ? why : "unknown reason");
  }
  const auto* version =
      static_cast<const std::int32_t*>(dlsym(handle, "_lib_version"));
  if (version == nullptr) {
    dlclose(handle);
    return refuse(r, path, "it has no _lib_version");
  }
  r.lib_version = *version;
  if (r.lib_version != LIB_VERSION) {
    dlclose(handle);
    char detail[64];
    TextBuffer d{detail, sizeof detail};
    d.append_number(r.lib_version);
    d.append(", this host needs ");
    d.append_number(LIB_VERSION);
    return refuse(r, path, "_lib_version is ", d.view());
  }
  if (const char* missing = resolve_all(handle, r.entry)) {
    dlclose(handle);
    return refuse(r, path, "it lacks the entry point ", missing);
  }
  r.handle = handle;
  return r;
}

void unload_module(void* handle) noexcept {
  if (handle != nullptr) dlclose(handle);
}

}  // namespace icv::host
