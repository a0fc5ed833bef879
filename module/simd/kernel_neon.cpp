// SPDX-License-Identifier: MIT
// The NEON kernel's out-of-line entry points for the bulk table: the
// generic 128-bit kernel over the Advanced SIMD layer, which every aarch64
// CPU has, so the kernel needs no run-time check.
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_neon.h"

namespace icv::bulk {

Progress neon_be(const unsigned char* in, std::size_t in_len,
                 unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                 std::uint32_t stop_b) noexcept {
  return generic::dispatch<Neon, false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress neon_le(const unsigned char* in, std::size_t in_len,
                 unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                 std::uint32_t stop_b) noexcept {
  return generic::dispatch<Neon, true>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress neon_take_be(const unsigned char* in, std::size_t in_len, unsigned char* out,
                      std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return generic::take<Neon, false>(in, in_len, out, out_len, rule, replaced);
}

Progress neon_take_le(const unsigned char* in, std::size_t in_len, unsigned char* out,
                      std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return generic::take<Neon, true>(in, in_len, out, out_len, rule, replaced);
}

}  // namespace icv::bulk
