// SPDX-License-Identifier: MIT
// Shared pieces of the kernel tests: UCS-4 encoding of test text in either
// byte order, and a run of one kernel over a copy of the input sized
// exactly to the bytes given, so that a sanitizer sees any read or write
// beyond them.
#ifndef ICV_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
#define ICV_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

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

}  // namespace icv::test

#endif  // ICV_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
