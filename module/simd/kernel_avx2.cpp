// SPDX-License-Identifier: MIT
// The AVX2 kernel's out-of-line entry points for the bulk table: the
// generic kernel over the 256-bit AVX2 layer.
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_avx2.h"

namespace icv::bulk {

// Each of these four functions fixes the vector layer and the byte order of a generic template at
// compile time and passes its arguments through unchanged, so the caller settles the byte order by
// the function it picks.
Progress avx2_be(const unsigned char* in, std::size_t in_len,
                 unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                 std::uint32_t stop_b) noexcept {
  return generic::dispatch<Avx2, false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx2_le(const unsigned char* in, std::size_t in_len,
                 unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                 std::uint32_t stop_b) noexcept {
  // True selects little-endian input. Both instantiations take the same arguments, so a flag that
  // disagreed with the function's suffix would still compile.
  return generic::dispatch<Avx2, true>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx2_take_be(const unsigned char* in, std::size_t in_len, unsigned char* out,
                      std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  // The rule and the count pointer are handed on untouched, so whatever take requires of them the
  // caller must meet.
  return generic::take<Avx2, false>(in, in_len, out, out_len, rule, replaced);
}

Progress avx2_take_le(const unsigned char* in, std::size_t in_len, unsigned char* out,
                      std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return generic::take<Avx2, true>(in, in_len, out, out_len, rule, replaced);
}

}  // namespace icv::bulk
