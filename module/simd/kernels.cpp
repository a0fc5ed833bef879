// SPDX-License-Identifier: MIT
// Chooses the bulk kernel once, when the module is loaded, and lists the
// kernels for the tests, the fuzzers and the benchmark.
//
// The choice is an ifunc: run_be and run_le are resolved by the dynamic
// loader while it relocates the module, to the best kernel this CPU and OS
// can run, so a conversion call pays one indirect call and keeps no
// writable data of ours to remember the answer. ICV_KERNEL=scalar|sse41|
// avx2|avx512 in the environment at load time forces a kernel, of those
// this architecture has (scalar alone off x86, no avx512 on 32-bit x86); a
// name that is unknown or not supported here is ignored, so the module
// never runs an instruction the CPU lacks.
//
// Which kernels there are depends on the architecture (bulk.h): on x86 the
// vector kernels and their CPU checks, anywhere else the scalar kernel
// alone.
//
// The CPU checks ask cpuid and xgetbv themselves rather than using
// __builtin_cpu_supports: the compiler's version keeps its answers in a
// writable table of the runtime library that would be linked into the
// module, and it does not tell whether the OS saves the wide registers.
#include <cstdlib>
#include <cstring>

#include "bulk.h"

#if ICV_X86_KERNELS
#include <cpuid.h>
#endif

namespace icv::bulk {

namespace {

#if ICV_X86_KERNELS

struct Cpuid {
  unsigned a, b, c, d;
};

Cpuid cpuid(unsigned leaf, unsigned subleaf) noexcept {
  Cpuid r{0, 0, 0, 0};
  if (__get_cpuid_count(leaf, subleaf, &r.a, &r.b, &r.c, &r.d) == 0) {
    return Cpuid{0, 0, 0, 0};
  }
  return r;
}

constexpr unsigned bit(unsigned n) noexcept { return 1u << n; }

// Leaf 1, ecx.
constexpr unsigned SSE41 = bit(19);
constexpr unsigned POPCNT = bit(23);
constexpr unsigned OSXSAVE = bit(27);
constexpr unsigned AVX = bit(28);
// Leaf 7, ebx and ecx.
constexpr unsigned AVX2 = bit(5);
constexpr unsigned BMI1 = bit(3);
constexpr unsigned BMI2 = bit(8);
constexpr unsigned AVX512F = bit(16);
constexpr unsigned AVX512BW = bit(30);
constexpr unsigned AVX512VL = bit(31);
constexpr unsigned AVX512VBMI = bit(1);
constexpr unsigned AVX512VBMI2 = bit(6);
// XCR0: SSE and AVX state; opmask, upper ZMM0-15, ZMM16-31.
constexpr unsigned long long XCR0_AVX = 0x6;
constexpr unsigned long long XCR0_AVX512 = 0xE6;

bool os_saves(unsigned long long state) noexcept {
  if ((cpuid(1, 0).c & OSXSAVE) == 0) return false;
  unsigned lo = 0;
  unsigned hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  const unsigned long long xcr0 = (static_cast<unsigned long long>(hi) << 32) | lo;
  return (xcr0 & state) == state;
}
#endif

bool always() noexcept { return true; }

}  // namespace

#if ICV_X86_KERNELS
bool sse41_supported() noexcept { return (cpuid(1, 0).c & SSE41) != 0; }

bool avx2_supported() noexcept {
  const Cpuid l1 = cpuid(1, 0);
  const Cpuid l7 = cpuid(7, 0);
  return (l1.c & AVX) != 0 && (l1.c & POPCNT) != 0 && (l7.b & AVX2) != 0 &&
         os_saves(XCR0_AVX);
}
#endif

#if ICV_AVX512_KERNEL
bool avx512_supported() noexcept {
  const Cpuid l1 = cpuid(1, 0);
  const Cpuid l7 = cpuid(7, 0);
  const unsigned need_b = AVX512F | AVX512BW | AVX512VL | BMI1 | BMI2;
  const unsigned need_c = AVX512VBMI | AVX512VBMI2;
  return (l1.c & POPCNT) != 0 && (l7.b & need_b) == need_b &&
         (l7.c & need_c) == need_c && os_saves(XCR0_AVX512);
}
#endif

KernelInfo kernel_info(std::size_t index) noexcept {
  switch (index) {
    case 0:
      return {"scalar", &scalar<false>, &scalar<true>, &always, &take_scalar<false>,
              &take_scalar<true>};
#if ICV_X86_KERNELS
    case 1:
      return {"sse41", &sse41_be, &sse41_le, &sse41_supported, &sse41_take_be,
              &sse41_take_le};
    case 2:
      return {"avx2", &avx2_be, &avx2_le, &avx2_supported, &avx2_take_be,
              &avx2_take_le};
#endif
#if ICV_AVX512_KERNEL
    case 3:
      return {"avx512", &avx512_be, &avx512_le, &avx512_supported, &avx512_take_be,
              &avx512_take_le};
#endif
#if ICV_NEON_KERNEL
    case 1:
      return {"neon", &neon_be, &neon_le, &always, &neon_take_be,
              &neon_take_le};
#endif
    default:
      return {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  }
}

KernelInfo find_kernel(const char* name) noexcept {
  for (std::size_t i = 0; name != nullptr && i < KERNEL_COUNT; ++i) {
    const KernelInfo k = kernel_info(i);
    if (std::strcmp(k.name, name) == 0) return k;
  }
  return {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The kernel for this process: the one ICV_KERNEL names if it can run
// here, else the most preferred one that can.
std::size_t chosen_kernel_index() noexcept {
  const char* forced = std::getenv("ICV_KERNEL");
  for (std::size_t i = 0; forced != nullptr && i < KERNEL_COUNT; ++i) {
    const KernelInfo k = kernel_info(i);
    if (std::strcmp(k.name, forced) == 0 && k.supported()) return i;
  }
  for (std::size_t i = KERNEL_COUNT; i-- > 1;) {
    if (kernel_info(i).supported()) return i;
  }
  return 0;
}

namespace {

KernelInfo chosen_kernel() noexcept {
  return kernel_info(chosen_kernel_index());
}

}  // namespace

}  // namespace icv::bulk

// The resolvers run inside the dynamic loader, before any constructor of
// the module; they use nothing but code, read-only data and getenv. They
// are not static because clang accepts an ifunc only for a resolver with
// external linkage; hidden keeps them out of the dynamic symbol table.
extern "C" {
[[gnu::visibility("hidden")]] icv::bulk::kernel_fn icv_resolve_bulk_be() noexcept {
  return icv::bulk::chosen_kernel().be;
}
[[gnu::visibility("hidden")]] icv::bulk::kernel_fn icv_resolve_bulk_le() noexcept {
  return icv::bulk::chosen_kernel().le;
}
}

namespace icv::bulk {

Progress run_be(const unsigned char* in, std::size_t in_len,
                unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                std::uint32_t stop_b) noexcept
    __attribute__((ifunc("icv_resolve_bulk_be")));
Progress run_le(const unsigned char* in, std::size_t in_len,
                unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                std::uint32_t stop_b) noexcept
    __attribute__((ifunc("icv_resolve_bulk_le")));

}  // namespace icv::bulk
