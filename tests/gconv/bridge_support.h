// SPDX-License-Identifier: MIT
// Shared by the bridge's tests: making glibc's iconv(3) see the build
// tree's gconv-modules, the reference output of the module itself, and
// building UCS-4 input.
#ifndef ICV_TESTS_GCONV_BRIDGE_SUPPORT_H
#define ICV_TESTS_GCONV_BRIDGE_SUPPORT_H

#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "icv_module.h"
#include "icv_test_emulator.h"

namespace icv::gconv_test {

using Bytes = std::vector<unsigned char>;

inline constexpr char FROM[] = "UCS-4-BIG-ENDIAN";
inline constexpr char TO[] = "UTF-16-BIG-ENDIAN";

// Sanitizer builds put their runtime into the bridge, which then loads only
// into a program that carries the same runtime.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

// The directory whose gconv-modules the tests put on GCONV_PATH: the
// module directory, where the bridge is a direct step between the two
// names, or, when ICV_TEST_GCONV_PATH names one, that directory (CTest runs
// the suites a second time with the two steps through INTERNAL alone, as a
// system-wide install has them).
inline const char* gconv_dir() {
  const char* chosen = std::getenv("ICV_TEST_GCONV_PATH");
  return chosen != nullptr && chosen[0] != '\0' ? chosen : ICV_TEST_MODULE_DIR;
}

// glibc reads its gconv configuration once per process, at the first
// iconv_open, so GCONV_PATH must be set before that.
// On a cross build glibc's own modules for the target come after it, where
// a native glibc has them in its default directory (icv_test_emulator.h).
inline void use_build_tree_gconv() {
  static const bool done = [] {
    std::string path = gconv_dir();
    if (!icv::test::kTargetGconvDir.empty()) path += ":" + icv::test::kTargetGconvDir;
    return setenv("GCONV_PATH", path.c_str(), 1) == 0;
  }();
  (void)done;
}

// iconv_open through the bridge; `suffix` is appended to the target name
// (for example "//IGNORE").
inline iconv_t open_bridge(const std::string& suffix = "") {
  use_build_tree_gconv();
  return iconv_open((std::string(TO) + suffix).c_str(), FROM);
}

// UCS-4 big-endian bytes of the given values.
inline Bytes ucs4(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (std::uint32_t v : values) {
    b.push_back(static_cast<unsigned char>(v >> 24));
    b.push_back(static_cast<unsigned char>(v >> 16));
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
  }
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A few MiB of mixed text: ASCII, BMP characters, surrogate pairs and an
// occasional value above U+10FFFF, all legal, in a fixed pseudo-random order.
inline Bytes mixed_text(std::size_t chars) {
  Bytes b;
  b.reserve(chars * 4);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < chars; ++i) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t pick = (x >> 16) % 100;
    std::uint32_t v;
    if (pick < 60) {
      v = 0x20 + (x >> 8) % 0x5F;
    } else if (pick < 85) {
      v = 0x100 + (x >> 4) % 0xD000;
    } else if (pick < 99) {
      v = 0x10000 + (x >> 3) % 0xFFFFF;
    } else {
      v = 0x110000 + (x >> 2) % 0x1000;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      b.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
  return b;
}

// What the module itself makes of `input` on a fresh stream with the
// behaviour word `behaviour` (0 unless given), in one call with ample
// room: the reference that the bridge's output must equal. `error` is 0 or
// the errno of the stop.
struct Reference {
  Bytes output;
  std::size_t consumed;
  std::size_t nonidentical;
  int error;
};

inline Reference module_reference(const Bytes& input, std::int32_t behaviour = 0) {
  static void* const handle =
      dlopen((std::string(ICV_TEST_MODULE_DIR) + "/" + MODULE_NAME + ".so").c_str(),
             RTLD_NOW | RTLD_LOCAL);
  Reference r{};
  if (handle == nullptr) {
    r.error = ENOENT;
    return r;
  }
  const auto open = reinterpret_cast<open_attr_fn>(dlsym(handle, "_icv_open_attr"));
  const auto convert = reinterpret_cast<iconv_fn>(dlsym(handle, "_icv_iconv"));
  const auto close = reinterpret_cast<close_fn>(dlsym(handle, "_icv_close"));
  ConversionState* state = open(behaviour, nullptr);
  Bytes in = input;
  r.output.resize(in.size() * 2 + 16);
  char* ip = reinterpret_cast<char*>(in.data());
  char* op = reinterpret_cast<char*>(r.output.data());
  std::size_t il = in.size();
  std::size_t ol = r.output.size();
  const std::size_t n = convert(state, &ip, &il, &op, &ol);
  r.error = n == FAIL_COUNT ? errno : 0;
  r.nonidentical = n == FAIL_COUNT ? 0 : n;
  r.consumed = in.size() - il;
  r.output.resize(r.output.size() - ol);
  close(state);
  return r;
}

}  // namespace icv::gconv_test

#endif  // ICV_TESTS_GCONV_BRIDGE_SUPPORT_H
