// SPDX-License-Identifier: MIT
// list_modules: every module file on the search path, checked without
// loading it (see module_inspect.h).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "icv_host.h"
#include "install_location.h"
#include "module_inspect.h"
#include "module_loader.h"
#include "module_lookup.h"

namespace icv::host {
namespace {

bool collect_dir(std::string_view dir, void* context) noexcept {
  try {
    static_cast<std::vector<std::string>*>(context)->emplace_back(dir);
  } catch (...) {
    return false;
  }
  return true;
}

bool looks_like_module(const std::string& name) {
  const std::string_view suffix = MODULE_SUFFIX;
  return name.size() > suffix.size() && name.ends_with(suffix) &&
         name.find('+') != std::string::npos && name.front() != '.';
}

std::vector<std::string> module_files(const std::string& dir) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return names;
  while (const dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (!looks_like_module(name)) continue;
    struct stat st {};
    const std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether looking the file up by its own two names takes another file: an
// earlier directory holds the same names in some spelling, a preferred
// spelling sits beside it, or the names are aliases of others or refused.
bool hidden(const std::string& path, const std::string& name,
            const char* extra_first_dir) {
  const std::string_view names =
      std::string_view(name).substr(0, name.size() - (sizeof MODULE_SUFFIX - 1));
  const std::size_t plus = names.find('+');
  const auto found = std::make_unique<LookupResult>(find_module(
      names.substr(0, plus), names.substr(plus + 1), extra_first_dir));
  return !found->found || path != found->path;
}

}  // namespace

std::vector<ModuleListing> list_modules(const char* extra_first_dir) {
  std::vector<std::string> dirs;
  visit_search_path(extra_first_dir, collect_dir, &dirs);
  std::vector<ModuleListing> out;
  std::set<std::string> seen_dirs;
  for (const std::string& dir : dirs) {
    if (!seen_dirs.insert(dir).second) continue;
    for (const std::string& name : module_files(dir)) {
      const std::string path = dir + "/" + name;
      Inspection r = inspect_module_file(path);
      if (const char* why = untrusted_module_file(path.c_str())) {
        r.refusal = std::string("not trusted: ") + why;
      }
      out.push_back({path, r.lib_version, std::move(r.refusal),
                     hidden(path, name, extra_first_dir)});
    }
  }
  return out;
}

}  // namespace icv::host
