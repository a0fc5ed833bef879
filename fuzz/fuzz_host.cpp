// SPDX-License-Identifier: MIT
// Fuzz target: the host's encoding-name checks and module lookup, and
// opening a stream by name through its C API, with fuzzer-chosen names.
//
// The search path is a scratch tree set up once: a first directory handed
// to the lookup, two absolute ICV_MODULE_PATH entries among relative and
// empty ones (which must be ignored), and beside them a directory that is
// not on the path and holds files a name might try to reach. The host's
// calls of stat, open and dlopen are wrapped at link time (--wrap), and
// every path they are given must be a file directly inside a search-path
// directory. A found module's path must be exactly such a directory, '/',
// and a file name FROM+TO.so whose two names match the two checked names.
//
// Input layout: one byte giving the length of the source name, one byte of
// choices (bit 0: pass the first directory, bit 1: pass a relative one),
// the source name, then the target name.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "icv_host_c.h"
#include "module_lookup.h"

namespace {

namespace fs = std::filesystem;
using icv::fuzz::require;

std::string g_root;
std::string g_first;
std::vector<std::string> g_search;  // every directory of the search path
bool g_watching = false;

// A path the host touched while a fuzz input was running.
void watch(const char* path) {
  if (!g_watching || path == nullptr) return;
  const std::string_view p = path;
  for (const std::string& dir : g_search) {
    if (p.size() > dir.size() + 1 && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/') {
      const std::string_view file = p.substr(dir.size() + 1);
      if (file.find('/') == std::string_view::npos && file != "." && file != "..") return;
    }
  }
  std::fprintf(stderr, "host touched a path outside the search path: %s\n", path);
  std::abort();
}

bool collect(std::string_view dir, void*) noexcept {
  g_search.emplace_back(dir);
  return true;
}

void make_file(const std::string& path) { std::ofstream(path) << "not a module\n"; }

void set_up() {
  char root_template[] = "/tmp/icv-fuzz-host-XXXXXX";
  require(mkdtemp(root_template) != nullptr, "cannot make a scratch directory");
  g_root = root_template;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
  });
  g_first = g_root + "/first";
  for (const char* d : {"first", "env1", "env2", "outside", "env1/UCS-4+X.so"}) {
    fs::create_directories(g_root + "/" + d);
  }
  // A real module under its own name, so that some names load one.
  const std::string module = g_root + "/env2/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so";
  fs::copy_file(ICV_FUZZ_PLAIN_MODULE, module);
  // Its coverage counters must outlive the host's dlclose: the fuzzer
  // reads them after every input.
  require(dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr,
          "cannot load the module copy");
  make_file(g_first + "/A+B.so");
  // Another spelling of two names, found by loose matching.
  make_file(g_root + "/env1/x_y.z+Q-R.so");
  make_file(g_root + "/outside/A+B.so");
  make_file(g_root + "/outside/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so");
  const std::string path = g_root + "/env1::relative/dir:" + g_root + "/env2:.";
  setenv(icv::host::MODULE_PATH_VARIABLE, path.c_str(), 1);
  icv::host::visit_search_path(g_first.c_str(), collect, nullptr);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

void check_name(std::string_view name, icv::host::Role role) {
  const icv::host::EncodingName n = icv::host::normalise_encoding(name, role);
  if (!n.ok) {
    require(n.refusal != nullptr && *n.refusal != '\0', "refusal without a reason");
    return;
  }
  const std::string_view text(n.text);
  require(!text.empty() && text.size() <= icv::host::ENCODING_NAME_MAX, "accepted name length");
  require(text.find('/') == std::string_view::npos && text.find('+') == std::string_view::npos &&
              text.find("..") == std::string_view::npos,
          "accepted name can leave its directory or split differently");
  for (char c : text) {
    require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "control byte in accepted name");
  }
  require(text == upper(name) || text.find("-BIG-ENDIAN") != std::string_view::npos,
          "accepted name is neither the name nor an alias");
}

}  // namespace

// The host's file accesses, seen on their way to the C library.
extern "C" {
int __real_stat(const char* path, struct stat* st);
int __wrap_stat(const char* path, struct stat* st) {
  watch(path);
  return __real_stat(path, st);
}
int __real_open(const char* path, int flags, ...);
int __wrap_open(const char* path, int flags, ...) {
  watch(path);
  va_list ap;
  va_start(ap, flags);
  const auto mode = static_cast<mode_t>(va_arg(ap, unsigned));
  va_end(ap);
  return __real_open(path, flags, mode);
}
void* __real_dlopen(const char* path, int flags);
void* __wrap_dlopen(const char* path, int flags) {
  watch(path);
  return __real_dlopen(path, flags);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icv::fuzz::Reader r{data, size};
  const std::size_t from_len = r.byte();
  const std::uint8_t choices = r.byte();
  const std::vector<std::uint8_t> from_bytes = r.take(from_len);
  const std::vector<std::uint8_t> to_bytes = r.rest();
  const std::string from(from_bytes.begin(), from_bytes.end());
  const std::string to(to_bytes.begin(), to_bytes.end());
  const char* first = (choices & 2) != 0 ? "relative/first" : (choices & 1) != 0 ? g_first.c_str() : nullptr;

  check_name(from, icv::host::Role::source);
  check_name(to, icv::host::Role::target);

  g_watching = true;
  const auto found = std::make_unique<icv::host::LookupResult>(icv::host::find_module(from, to, first));
  g_watching = false;
  require(std::memchr(found->message, 0, sizeof found->message) != nullptr, "message unterminated");
  if (found->found) {
    const icv::host::EncodingName a = icv::host::normalise_encoding(from, icv::host::Role::source);
    const icv::host::EncodingName b = icv::host::normalise_encoding(to, icv::host::Role::target);
    require(a.ok && b.ok, "found a module for a refused name");
    const std::string_view path = found->path;
    bool inside = false;
    for (const std::string& dir : g_search) {
      if (first == nullptr && dir == g_first) continue;
      if (!path.starts_with(dir + "/")) continue;
      const std::string_view file = path.substr(dir.size() + 1);
      const std::size_t plus = file.find('+');
      inside = inside ||
               (file.ends_with(".so") && plus != std::string_view::npos &&
                file.find('/') == std::string_view::npos &&
                icv::host::same_encoding_name(file.substr(0, plus), a.text) &&
                icv::host::same_encoding_name(file.substr(plus + 1, file.size() - plus - 4),
                                              b.text));
    }
    require(inside, "found path is not a search directory and the module's file name");
  } else {
    require(found->message[0] != '\0', "lookup failed without a message");
  }

  // Opening by name as a program would: the names may contain no NUL here.
  if (from.find('\0') == std::string::npos && to.find('\0') == std::string::npos) {
    g_watching = true;
    icvh_t cd = icvh_open(to.c_str(), from.c_str());
    g_watching = false;
    if (cd == ICVH_FAILED) {
      require(icvh_last_error()[0] != '\0', "failed open without a reason");
    } else {
      icvh_close(cd);
    }
  }
  return 0;
}
