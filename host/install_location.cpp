// SPDX-License-Identifier: MIT
// Finding the module directory from the file that holds this code (see
// install_location.h). Paths are built in fixed buffers by joining
// components lexically: the starting directory comes from the kernel or
// from realpath, so it has no symbolic link or ".." left in it. The trust
// check walks a path itself, one component at a time with lstat, so that
// it sees every directory and every symbolic link on the way, and never a
// component that changed between a check and the next step's look-up.
#include "install_location.h"

#include <dlfcn.h>
#include <fcntl.h>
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
  struct stat st {};
  if (own.is_program) {
    // The kernel's link names the file as it was opened; the link itself
    // leads to the file running. A program unlinked since shows a name
    // ending in " (deleted)" that anyone may have created meanwhile: the
    // name counts only while it still names the running file. The link is
    // opened rather than given to stat: a user-mode emulator (qemu) opens
    // the program it runs for it, where stat would see the emulator.
    const ssize_t n = readlink("/proc/self/exe", file, sizeof file - 1);
    if (n <= 0) return false;
    file[n] = '\0';
    const int running = open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (running < 0) return false;
    const bool have = fstat(running, &st) == 0;
    close(running);
    struct stat named {};
    if (!have || stat(file, &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      return false;
    }
  } else if (realpath(map->l_name, file) == nullptr || stat(file, &st) != 0) {
    return false;
  }
  own.owner = st.st_uid;
  char* slash = std::strrchr(file, '/');
  if (slash == nullptr) return false;
  slash[slash == file ? 1 : 0] = '\0';
  std::memcpy(own.dir, file, std::strlen(file) + 1);
  return true;
}

void drop_last_component(TextBuffer& path) noexcept {
  while (path.length > 1 && path.data[path.length - 1] != '/') --path.length;
  if (path.length > 1) --path.length;  // the slash, unless it is the root
  path.data[path.length] = '\0';
}

// Root, the runner, and the owner of the file holding this code (who could
// change this very code anyway), that file looked up only when a path
// needs it.
struct TrustedOwners {
  bool own_known;
  bool have_own;
  uid_t own;

  bool operator()(uid_t uid) noexcept {
    if (uid == 0 || uid == geteuid()) return true;
    if (!own_known) {
      OwnFile file{};
      have_own = find_own_file(file);
      own = file.owner;
      own_known = true;
    }
    return have_own && uid == own;
  }
};

// One step of a path: a directory that no one else can change, or one
// whose sticky bit keeps others to their own entries and whose owner is
// root or the runner; a file no one else can write; a link made by a
// trusted owner (its own mode means nothing).
const char* untrusted_step(const struct stat& st, TrustedOwners& owners, bool last,
                           bool want_directory) noexcept {
  if (!owners(st.st_uid)) return "owned by another user";
  if (S_ISLNK(st.st_mode)) return nullptr;
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (S_ISDIR(st.st_mode)) {
    if (last && !want_directory) return "not a regular file";
    const bool sticky_guard =
        (st.st_mode & S_ISVTX) != 0 && (st.st_uid == 0 || st.st_uid == geteuid());
    if (others_write && (last || !sticky_guard)) return "writable by others";
    return nullptr;
  }
  if (!last) return "not a directory";
  if (want_directory || !S_ISREG(st.st_mode)) {
    return want_directory ? "not a directory" : "not a regular file";
  }
  return others_write ? "writable by others" : nullptr;
}

// Checks every component of the absolute `path`, from the root, symbolic
// links and what they lead to included; nullptr when all are trusted,
// else why not.
const char* untrusted_path(const char* path, TrustedOwners& owners,
                           bool want_directory) noexcept {
  if (path[0] != '/') return "not an absolute path";
  // `todo` holds what is still to walk; a link's target is put in front
  // of the rest of it. `done` is the real path walked so far.
  char todo_buf[2 * PATH_CAPACITY];
  char done_buf[PATH_CAPACITY];
  TextBuffer todo{todo_buf, sizeof todo_buf};
  TextBuffer done{done_buf, sizeof done_buf};
  todo.append(path);
  done.append("/");
  if (todo.truncated) return "path too long";
  struct stat st {};
  if (lstat("/", &st) != 0) return "cannot be examined";
  if (const char* why = untrusted_step(st, owners, todo.view() == "/", want_directory)) {
    return why;
  }
  int links = 0;
  std::size_t at = 0;
  while (at < todo.length) {
    while (at < todo.length && todo.data[at] == '/') ++at;
    if (at == todo.length) break;
    std::size_t end = at;
    while (end < todo.length && todo.data[end] != '/') ++end;
    const std::string_view part(todo.data + at, end - at);
    std::size_t next = end;
    while (next < todo.length && todo.data[next] == '/') ++next;
    const bool last = next == todo.length;
    at = end;
    if (part == ".") continue;
    if (part == "..") {
      drop_last_component(done);  // `done` holds no link
      continue;
    }
    const std::size_t parent = done.length;
    if (done.length != 1) done.append("/");
    done.append(part);
    if (done.truncated) return "path too long";
    if (lstat(done.data, &st) != 0) return "cannot be examined";
    if (const char* why = untrusted_step(st, owners, last, want_directory)) return why;
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > 40) return "too many symbolic links";
    char target[PATH_CAPACITY];
    const ssize_t n = readlink(done.data, target, sizeof target - 1);
    if (n <= 0) return "cannot be examined";
    target[n] = '\0';
    // The rest of the path goes after the target, which is walked from
    // the root or from the link's directory.
    char rest_buf[2 * PATH_CAPACITY];
    TextBuffer rest{rest_buf, sizeof rest_buf};
    rest.append(target);
    rest.append("/");
    rest.append(std::string_view(todo.data + end, todo.length - end));
    todo = TextBuffer{todo_buf, sizeof todo_buf};
    todo.append(rest.view());
    if (rest.truncated || todo.truncated) return "path too long";
    at = 0;
    done.length = parent;
    done.data[parent] = '\0';
    if (target[0] == '/') {
      done.length = 1;
      done.data[1] = '\0';
    }
  }
  // A path that ended in "." or ".." (or a link to "/") names what `done`
  // holds now, which was checked as a directory on the way.
  if (!want_directory && (lstat(done.data, &st) != 0 || !S_ISREG(st.st_mode))) {
    return "not a regular file";
  }
  return nullptr;
}

bool trusted(const char* path, const OwnFile& own, bool want_directory) noexcept {
  TrustedOwners owners{true, true, own.owner};
  return untrusted_path(path, owners, want_directory) == nullptr;
}

// Joins `relative` onto the directory in `path`, lexically; the result,
// every component of it, must be trusted.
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
    if (path.truncated) return false;
  }
  return trusted(path.data, own, true);
}

bool privileged() noexcept { return getauxval(AT_SECURE) != 0; }

}  // namespace

const char* untrusted_module_file(const char* path) noexcept {
  // Without a file of our own, only root and the runner are trusted.
  TrustedOwners owners{false, false, 0};
  return untrusted_path(path, owners, false);
}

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
