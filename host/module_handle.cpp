// SPDX-License-Identifier: MIT
// Module: finding, loading and sharing one module, and its one-shot
// conversion.
#include <cerrno>
#include <utility>

#include "escape_name.h"
#include "icv_host.h"
#include "loaded_module.h"
#include "module_inspect.h"
#include "module_lookup.h"

namespace icv::host {

Module::Module(std::shared_ptr<const Loaded> loaded) noexcept
    : loaded_(std::move(loaded)) {}

Module Module::load(std::string_view from, std::string_view to,
                    const char* extra_first_dir) {
  // Both records are large; keep them off the stack of deep callers.
  const auto found = std::make_unique<LookupResult>(
      find_module(from, to, extra_first_dir));
  if (!found->found) throw ModuleError(found->message);
  return load_file(found->path);
}

Module Module::load_file(const std::string& path) {
  // Read before it is mapped: a file cut short would end the process with
  // SIGBUS inside the dynamic loader, and a damaged one deserves a reason.
  // (A file changed between the two steps is beyond what this guards.)
  if (path.starts_with('/')) {
    const Inspection checked = inspect_module_file(path);
    if (!checked.refusal.empty()) {
      throw ModuleError("refused module " + escaped_name(path) + ": " +
                        checked.refusal);
    }
  }
  const auto r = std::make_unique<LoadResult>(load_module_file(path.c_str()));
  if (r->handle == nullptr) throw ModuleError(r->message);
  try {
    return Module(std::make_shared<const Loaded>(*r, path));
  } catch (...) {
    unload_module(r->handle);
    throw;
  }
}

const std::string& Module::path() const noexcept { return loaded_->path; }
std::int32_t Module::lib_version() const noexcept {
  return loaded_->lib_version;
}

ConvertResult Module::convert_string(std::span<const char> in,
                                     std::span<char> out,
                                     std::int32_t flags) const noexcept {
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  // The module takes non-const pointers but never writes to its input.
  char* in_ptr = const_cast<char*>(in.data());
  errno = 0;
  const std::size_t r =
      loaded_->entry.iconvstr(in_ptr, &in_left, out.data(), &out_left, flags);
  const bool failed = r == FAIL_COUNT;
  return {in.size() - in_left, out.size() - out_left, failed ? 0 : r,
          failed ? errno : 0};
}

}  // namespace icv::host
