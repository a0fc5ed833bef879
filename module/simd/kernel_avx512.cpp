// SPDX-License-Identifier: MIT
// The AVX-512 kernel's out-of-line entry points: the generic kernel over the
// 512-bit AVX-512 layer, for the bulk table and for the part of a
// conversion call after the AVX-512 front's lead (call_avx512.cpp), which
// leaves calls of more than 1 KiB whole.
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_avx512.h"

namespace icv::bulk {

Progress avx512_be(const unsigned char* in, std::size_t in_len,
                   unsigned char* out, std::size_t out_len,
                   std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return generic::dispatch<Avx512, false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx512_le(const unsigned char* in, std::size_t in_len,
                   unsigned char* out, std::size_t out_len,
                   std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return generic::dispatch<Avx512, true>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx512_rest_be(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len, std::size_t i,
                        std::size_t o) noexcept {
  return generic::rest_whole<Avx512, false>(in, in_len, out, out_len, i, o);
}

Progress avx512_rest_le(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len, std::size_t i,
                        std::size_t o) noexcept {
  return generic::rest_whole<Avx512, true>(in, in_len, out, out_len, i, o);
}

Progress avx512_take_be(const unsigned char* in, std::size_t in_len, unsigned char* out,
                        std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return generic::take<Avx512, false>(in, in_len, out, out_len, rule, replaced);
}

Progress avx512_take_le(const unsigned char* in, std::size_t in_len, unsigned char* out,
                        std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return generic::take<Avx512, true>(in, in_len, out, out_len, rule, replaced);
}

}  // namespace icv::bulk
