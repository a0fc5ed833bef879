// SPDX-License-Identifier: MIT
// A conversion call through the bridge allocates nothing, on any route:
// this program puts its own malloc family in front of glibc's (which every
// shared object then calls, the module and glibc's iconv included) and
// counts what is asked for while iconv() runs.
#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "bridge_support.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note() noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  note();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace icv::gconv_test {
namespace {

TEST(Allocation, ConversionCallsAllocateNothing) {
  struct Route {
    const char* name;
    const char* to;
    const char* from;
    Bytes input;
  };
  // 256 bytes a call, with pairs, a value above U+10FFFF and, for the
  // ignoring descriptor, illegal characters too.
  const Bytes ucs4_text = mixed_text(64);
  Bytes with_illegal = ucs4_text;
  std::memcpy(with_illegal.data() + 40, ucs4({0xD800}).data(), 4);
  const Bytes utf8_text(256, 'a');
  const Route routes[] = {
      {"to UTF-16-BIG-ENDIAN", TO, FROM, ucs4_text},
      {"ignoring", "UTF-16-BIG-ENDIAN//IGNORE", FROM, with_illegal},
      {"through INTERNAL to UTF-8", "UTF-8", FROM, ucs4_text},
      {"from UTF-8 through INTERNAL", TO, "UTF-8", utf8_text},
  };
  use_build_tree_gconv();
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    iconv_t cd = iconv_open(r.to, r.from);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << std::strerror(errno);
    Bytes in = r.input;
    Bytes out(4096);
    long failures = 0;
    counting = true;
    for (int i = 0; i < 1000; ++i) {
      char* ip = reinterpret_cast<char*>(in.data());
      char* op = reinterpret_cast<char*>(out.data());
      std::size_t il = in.size();
      std::size_t ol = out.size();
      const std::size_t n = iconv(cd, &ip, &il, &op, &ol);
      if ((n == static_cast<std::size_t>(-1) && errno != EILSEQ) || il != 0) ++failures;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    counting = false;
    iconv_close(cd);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations.exchange(0), 0);
  }
}

}  // namespace
}  // namespace icv::gconv_test
