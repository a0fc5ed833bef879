// SPDX-License-Identifier: MIT
// Finding the module directory from the file that holds this code (see
// install_location.h). Paths are built in fixed buffers by joining
// components lexically: the starting directory comes from the kernel or
// from realpath, so it has no symbolic link or ".." left in it.
#include "install_location.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "module_lookup.h"
#include "text_buffer.h"

namespace icv::host {
namespace {

// The relative paths and names that the build configured; an empty one
// turns its rule off.
constexpr std::string_view FROM_BINDIR = ICV_MODULE_DIR_FROM_BINDIR;
constexpr std::string_view FROM_LIBDIR = ICV_MODULE_DIR_FROM_LIBDIR;
constexpr std::string_view BUILD_TREE_MARKER = ICV_BUILD_TREE_MARKER;
constexpr std::string_view BUILD_MODULE_SUBDIR = ICV_BUILD_MODULE_SUBDIR;
// How far above its own directory a build-tree file looks for the marker:
// the deepest programs of the tree sit two levels below its top.
constexpr int MARKER_LEVELS = 3;

// The file this code was linked into.
struct OwnFile {
  char dir[PATH_CAPACITY];  // its directory, absolute, without symlinks
  bool is_program;          // the executable rather than a shared object
  uid_t owner;
};

bool find_own_file(OwnFile& own) noexcept {
  static_assert(PATH_CAPACITY >= PATH_MAX);  // realpath writes PATH_MAX bytes
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&find_own_file), &info,
              reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return false;
  }
  char file[PATH_CAPACITY];
  // The loader records the program itself under an empty name.
  own.is_program = map->l_name == nullptr || map->l_name[0] == '\0';
  if (own.is_program) {
    const ssize_t n = readlink("/proc/self/exe", file, sizeof file - 1);
    if (n <= 0) return false;
    file[n] = '\0';
  } else if (realpath(map->l_name, file) == nullptr) {
    return false;
  }
  struct stat st {};
  if (stat(file, &st) != 0) return false;
  own.owner = st.st_uid;
  char* slash = std::strrchr(file, '/');
  if (slash == nullptr) return false;
  slash[slash == file ? 1 : 0] = '\0';
  std::memcpy(own.dir, file, std::strlen(file) + 1);
  return true;
}

// Owned by root or by the owner of our own file, and not writable by
// others (a sticky world-writable directory is refused too).
bool trusted(const char* path, const OwnFile& own, bool want_directory) noexcept {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  if (want_directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != own.owner) return false;
  return (st.st_mode & S_IWOTH) == 0;
}

void drop_last_component(TextBuffer& path) noexcept {
  while (path.length > 1 && path.data[path.length - 1] != '/') --path.length;
  if (path.length > 1) --path.length;  // the slash, unless it is the root
  path.data[path.length] = '\0';
}

// Joins `relative` onto the directory in `path`, one component at a time;
// each directory that the join adds must be trusted.
bool join_trusted(TextBuffer& path, std::string_view relative,
                  const OwnFile& own) noexcept {
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view{}
                                               : relative.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      drop_last_component(path);
      continue;
    }
    if (path.length != 1) path.append("/");  // "/" alone already ends in one
    path.append(part);
    if (path.truncated || !trusted(path.data, own, true)) return false;
  }
  return true;
}

bool privileged() noexcept { return getauxval(AT_SECURE) != 0; }

}  // namespace

bool installed_tree_module_dir(char* dir, std::size_t capacity) noexcept {
  if ((FROM_BINDIR.empty() && FROM_LIBDIR.empty()) || privileged()) return false;
  OwnFile own{};
  if (!find_own_file(own)) return false;
  const std::string_view relative = own.is_program ? FROM_BINDIR : FROM_LIBDIR;
  if (relative.empty()) return false;
  TextBuffer path{dir, capacity};
  path.append(own.dir);
  return !path.truncated && join_trusted(path, relative, own);
}

bool build_tree_module_dir(char* dir, std::size_t capacity) noexcept {
  if (BUILD_TREE_MARKER.empty() || privileged()) return false;
  OwnFile own{};
  if (!find_own_file(own)) return false;
  TextBuffer path{dir, capacity};
  path.append(own.dir);
  if (path.truncated) return false;
  for (int level = 0; level <= MARKER_LEVELS; ++level) {
    const std::size_t top = path.length;
    if (top != 1) path.append("/");
    path.append(BUILD_TREE_MARKER);
    const bool found = !path.truncated && trusted(path.data, own, false);
    path.length = top;
    path.data[top] = '\0';
    path.truncated = false;
    if (found) return join_trusted(path, BUILD_MODULE_SUBDIR, own);
    if (top == 1) return false;  // the root has been looked at
    drop_last_component(path);
  }
  return false;
}

}  // namespace icv::host
