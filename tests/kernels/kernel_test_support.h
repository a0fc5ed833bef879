// SPDX-License-Identifier: MIT
// Shared pieces of the kernel tests: UCS-4 encoding of test text in either
// byte order, a run of one kernel over a copy of the input sized exactly
// to the bytes given, so that a sanitizer sees any read or write beyond
// them, memory that ends at a page that faults when touched, and the
// module loaded with a kernel forced.
#ifndef ICV_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
#define ICV_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "icv_module.h"
#include "simd/bulk.h"

namespace icv::test {

using Bytes = std::vector<unsigned char>;

inline Bytes encode(const std::vector<std::uint32_t>& chars, bool little_endian) {
  Bytes b;
  b.reserve(chars.size() * 4);
  for (const std::uint32_t v : chars) {
    const unsigned char be[4] = {static_cast<unsigned char>(v >> 24),
                                 static_cast<unsigned char>(v >> 16),
                                 static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v)};
    for (int k = 0; k < 4; ++k) b.push_back(be[little_endian ? 3 - k : k]);
  }
  return b;
}

// Output bytes a plain character takes, 0 for one that is not plain.
inline std::size_t plain_size(std::uint32_t v) {
  if (v < 0xD800u || (v >= 0xE000u && v <= 0xFFFDu)) return 2;
  if (v >= 0x10000u && v <= 0x10FFFFu) return 4;
  return 0;
}

// A 32-bit random source whose values need no casts at the call sites.
struct Rng {
  std::mt19937 engine;
  explicit Rng(std::uint32_t seed) : engine(seed) {}
  std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
};

struct KernelRun {
  bulk::Progress progress;
  Bytes out;  // the whole output buffer, including bytes not reported
};

// Runs `fn` on the first `in_len` bytes of `in`, placed `offset` bytes
// into a buffer of exactly offset + in_len bytes, with an output buffer of
// exactly `out_len` bytes filled with a pattern.
inline KernelRun run_kernel(bulk::kernel_fn fn, const Bytes& in, std::size_t in_len,
                            std::size_t offset, std::size_t out_len,
                            std::uint32_t stop_a, std::uint32_t stop_b) {
  std::vector<unsigned char> src(offset + in_len);
  if (in_len != 0) std::memcpy(src.data() + offset, in.data(), in_len);
  KernelRun r{{0, 0}, Bytes(out_len)};
  for (std::size_t k = 0; k < out_len; ++k) {
    r.out[k] = static_cast<unsigned char>(0xA5u ^ (k * 7u));
  }
  r.progress = fn(src.data() + offset, in_len, r.out.data(), out_len, stop_a, stop_b);
  return r;
}

// Where a fault in a guarded page lands: a test installs on_fault for
// SIGSEGV and SIGBUS and runs the access under sigsetjmp(fault_jump, 1).
inline sigjmp_buf fault_jump;

inline void on_fault(int) { siglongjmp(fault_jump, 1); }

// Sends SIGSEGV and SIGBUS to on_fault while it lives.
class FaultCatcher {
 public:
  FaultCatcher() {
    struct sigaction sa {};
    sa.sa_handler = on_fault;
    sigemptyset(&sa.sa_mask);
    ok_ = ::sigaction(SIGSEGV, &sa, &old_segv_) == 0 && ::sigaction(SIGBUS, &sa, &old_bus_) == 0;
  }
  ~FaultCatcher() {
    ::sigaction(SIGSEGV, &old_segv_, nullptr);
    ::sigaction(SIGBUS, &old_bus_, nullptr);
  }
  FaultCatcher(const FaultCatcher&) = delete;
  FaultCatcher& operator=(const FaultCatcher&) = delete;

  bool ok() const { return ok_; }

 private:
  struct sigaction old_segv_ {};
  struct sigaction old_bus_ {};
  bool ok_ = false;
};

// Two pages, the second read-only (or, with PROT_NONE, not even
// readable): `writable(n)` is the address n bytes before the second page.
class GuardedRoom {
 public:
  explicit GuardedRoom(int guard = PROT_READ) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    if (base_ != nullptr) ::mprotect(base_ + page_, page_, guard);
  }
  ~GuardedRoom() {
    if (base_ != nullptr) ::munmap(base_, 2 * page_);
  }
  GuardedRoom(const GuardedRoom&) = delete;
  GuardedRoom& operator=(const GuardedRoom&) = delete;

  bool ok() const { return base_ != nullptr; }
  unsigned char* writable(std::size_t n) const { return base_ + page_ - n; }
  std::size_t page() const { return page_; }

 private:
  unsigned char* base_ = nullptr;
  std::size_t page_ = 0;
};

// A place in `buf` whose address is `rem` past a multiple of 64.
inline unsigned char* at_line_offset(Bytes& buf, std::size_t rem) {
  const auto base = reinterpret_cast<std::uintptr_t>(buf.data());
  return buf.data() + ((rem - base) & 63);
}

// Room cut from a buffer filled with FILL: whether a call that reported
// `got` wrote `want` there and left every other byte of the buffer as it
// was, before the room and past the reported output.
inline constexpr unsigned char FILL = 0xA5;

inline ::testing::AssertionResult wrote_exactly(const Bytes& buf, const unsigned char* out,
                                                bulk::Progress got, const Bytes& want) {
  const auto untouched = [](const unsigned char* from, const unsigned char* to) {
    return std::all_of(from, to, [](unsigned char b) { return b == FILL; });
  };
  if (!std::equal(out, out + got.out_bytes, want.data())) {
    return ::testing::AssertionFailure() << "the output differs";
  }
  if (!untouched(buf.data(), out)) return ::testing::AssertionFailure() << "a byte before the room";
  if (!untouched(out + got.out_bytes, buf.data() + buf.size())) {
    return ::testing::AssertionFailure() << "a byte past the reported output";
  }
  return ::testing::AssertionSuccess();
}

struct Loaded {
  void* handle = nullptr;
  open_attr_fn open_attr = nullptr;
  close_fn close = nullptr;
  iconv_fn iconv = nullptr;
};

// Loads a private copy of the module with `kernel` forced.
inline Loaded load_with_kernel(const std::string& kernel) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(ICV_TEST_MODULE_DIR) / (std::string(MODULE_NAME) + ".so");
  const fs::path dir = fs::temp_directory_path() /
                       ("icv_kernel_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / (kernel + ".so");
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
  // _icv_iconv is an ifunc and dlsym runs its resolver at lookup time, so
  // the kernel stays forced until the entry points are resolved.
  ::setenv("ICV_KERNEL", kernel.c_str(), 1);
  Loaded m;
  m.handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle != nullptr) {
    m.open_attr = reinterpret_cast<open_attr_fn>(::dlsym(m.handle, "_icv_open_attr"));
    m.close = reinterpret_cast<close_fn>(::dlsym(m.handle, "_icv_close"));
    m.iconv = reinterpret_cast<iconv_fn>(::dlsym(m.handle, "_icv_iconv"));
  }
  ::unsetenv("ICV_KERNEL");
  fs::remove_all(dir);
  return m;
}

}  // namespace icv::test

#endif  // ICV_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
