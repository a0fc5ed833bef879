// SPDX-License-Identifier: MIT
// The converters the benchmark compares, each behind one plain function
// that converts a whole input, in one call or in calls of a fixed input
// size, and returns the output bytes: the module through its entry points
// loaded with dlopen as a host loads it, glibc's iconv, ICU with converters
// opened once, one bulk kernel called directly, and memcpy of the output
// size as the yardstick.
#ifndef ICV_BENCH_CONVERTERS_H
#define ICV_BENCH_CONVERTERS_H

#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "simd/bulk.h"
#include "icv_module.h"

namespace icv::bench {

struct ModuleApi {
  void* handle = nullptr;
  open_attr_fn open_attr = nullptr;
  close_fn close = nullptr;
  iconv_fn iconv = nullptr;
};

// Loads the module at `path`. With `kernel` set, loads a private copy with
// ICV_KERNEL naming it, since the kernel is chosen when a module is loaded.
// Each copy has a name of its own: the loader hands back an object already
// loaded under the same name, so two builds' copies for one kernel named
// alike would both be the first one loaded.
// Resolves the entry points that the benchmark calls. _icv_iconv is an
// ifunc, and dlsym runs its resolver at lookup time, so a forced kernel
// must still be in the environment here, not only during dlopen.
inline void resolve_entry_points(ModuleApi& m) {
  m.open_attr = reinterpret_cast<open_attr_fn>(::dlsym(m.handle, "_icv_open_attr"));
  m.close = reinterpret_cast<close_fn>(::dlsym(m.handle, "_icv_close"));
  m.iconv = reinterpret_cast<iconv_fn>(::dlsym(m.handle, "_icv_iconv"));
}

inline ModuleApi load_module(const std::string& path, const char* kernel) {
  namespace fs = std::filesystem;
  ModuleApi m;
  if (kernel == nullptr) {
    m.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle != nullptr) resolve_entry_points(m);
    return m;
  }
  static unsigned copies = 0;
  const fs::path copy = fs::temp_directory_path() /
                        ("icv_bench_" + std::to_string(::getpid()) + "_" + std::to_string(copies++) +
                         "_" + kernel + ".so");
  std::error_code ec;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return m;
  const char* before = std::getenv("ICV_KERNEL");
  const std::string saved = before ? before : "";
  ::setenv("ICV_KERNEL", kernel, 1);
  m.handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle != nullptr) resolve_entry_points(m);
  if (before) {
    ::setenv("ICV_KERNEL", saved.c_str(), 1);
  } else {
    ::unsetenv("ICV_KERNEL");
  }
  fs::remove(copy, ec);
  return m;
}

// A stream of the module with `behaviour` that has read the byte-order
// mark of the text it is to convert and one space after it, so that every
// call after it is one of a running stream (its byte order known, FE FF
// written); null on failure.
inline ConversionState* open_stream(const ModuleApi& m, std::int32_t behaviour,
                                    bool little_endian) {
  ConversionState* st = m.open_attr(behaviour, nullptr);
  if (st == nullptr) return nullptr;
  unsigned char start[8] = {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x20};
  if (little_endian) {
    std::reverse(start, start + 4);
    std::reverse(start + 4, start + 8);
  }
  unsigned char out[8];
  char* ip = reinterpret_cast<char*>(start);
  char* op = reinterpret_cast<char*>(out);
  std::size_t il = sizeof start;
  std::size_t ol = sizeof out;
  if (m.iconv(st, &ip, &il, &op, &ol) == FAIL_COUNT || il != 0) {
    m.close(st);
    return nullptr;
  }
  return st;
}

// Input in calls of `call_bytes` (0: one call for all); 0 on a failure the
// benchmark does not expect.
inline std::size_t module_convert(const ModuleApi& m, ConversionState* state,
                                  const unsigned char* in, std::size_t len,
                                  unsigned char* out, std::size_t cap,
                                  std::size_t call_bytes) {
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
  char* op = reinterpret_cast<char*>(out);
  std::size_t ol = cap;
  std::size_t left = len;
  while (left != 0) {
    std::size_t il = call_bytes == 0 ? left : std::min(left, call_bytes);
    const std::size_t take = il;
    if (m.iconv(state, &ip, &il, &op, &ol) == FAIL_COUNT) return 0;
    left -= take - il;
  }
  return cap - ol;
}

// glibc's iconv; with //IGNORE it reports EILSEQ after skipping, so a call
// that made progress is simply continued.
inline std::size_t glibc_convert(iconv_t cd, const unsigned char* in, std::size_t len,
                                 unsigned char* out, std::size_t cap,
                                 std::size_t call_bytes) {
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
  char* op = reinterpret_cast<char*>(out);
  std::size_t ol = cap;
  std::size_t left = len;
  while (left != 0) {
    std::size_t il = call_bytes == 0 ? left : std::min(left, call_bytes);
    const std::size_t take = il;
    const std::size_t r = ::iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<std::size_t>(-1) && errno != EILSEQ) return 0;
    if (r == static_cast<std::size_t>(-1) && il == take) {
      ip += 4;  // no progress: skip the character as a host would
      il -= 4;
    }
    left -= take - il;
  }
  return cap - ol;
}

struct Icu {
  UConverter* from = nullptr;  // UTF-32BE or UTF-32LE
  UConverter* to = nullptr;    // UTF-16BE
  UChar pivot[4096];
};

inline bool icu_open(Icu* icu, bool little_endian) {
  UErrorCode err = U_ZERO_ERROR;
  icu->from = ucnv_open(little_endian ? "UTF-32LE" : "UTF-32BE", &err);
  icu->to = ucnv_open("UTF-16BE", &err);
  return U_SUCCESS(err);
}

inline void icu_close(Icu* icu) {
  ucnv_close(icu->from);
  ucnv_close(icu->to);
}

inline std::size_t icu_convert(Icu* icu, const unsigned char* in, std::size_t len,
                               unsigned char* out, std::size_t cap,
                               std::size_t call_bytes) {
  const char* src = reinterpret_cast<const char*>(in);
  const char* end = src + len;
  char* dst = reinterpret_cast<char*>(out);
  char* const dst_end = dst + cap;
  while (src < end) {
    const char* stop = call_bytes == 0 ? end : src + std::min<std::size_t>(call_bytes, static_cast<std::size_t>(end - src));
    UChar* ps = icu->pivot;
    UChar* pt = icu->pivot;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_convertEx(icu->to, icu->from, &dst, dst_end, &src, stop, icu->pivot, &ps, &pt,
                   icu->pivot + std::size(icu->pivot), false, true, &err);
    if (U_FAILURE(err)) return 0;
  }
  return static_cast<std::size_t>(dst - reinterpret_cast<char*>(out));
}

// A bulk kernel alone, on plain text: it stops only where the room or the
// input ends.
inline std::size_t kernel_convert(bulk::kernel_fn fn, const unsigned char* in,
                                  std::size_t len, unsigned char* out,
                                  std::size_t cap, std::size_t call_bytes) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < len) {
    const std::size_t take = call_bytes == 0 ? len - i : std::min(len - i, call_bytes);
    const bulk::Progress p = fn(in + i, take, out + o, cap - o, bulk::NO_STOP, bulk::NO_STOP);
    if (p.in_bytes != take) return 0;
    i += p.in_bytes;
    o += p.out_bytes;
  }
  return o;
}

}  // namespace icv::bench

#endif  // ICV_BENCH_CONVERTERS_H
