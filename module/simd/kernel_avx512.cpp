// SPDX-License-Identifier: MIT
// The AVX-512 kernel's out-of-line entry points: for the bulk table, and
// the part of a conversion call after the front's lead (call_avx512.cpp).
#include "kernel_avx512.h"

namespace icv::bulk {

Progress avx512_be(const unsigned char* in, std::size_t in_len,
                   unsigned char* out, std::size_t out_len,
                   std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return dispatch<false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx512_le(const unsigned char* in, std::size_t in_len,
                   unsigned char* out, std::size_t out_len,
                   std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return dispatch<true>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx512_rest_be(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len, std::size_t i,
                        std::size_t o) noexcept {
  return rest<false>(in, in_len, out, out_len, i, o);
}

Progress avx512_rest_le(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len, std::size_t i,
                        std::size_t o) noexcept {
  return rest<true>(in, in_len, out, out_len, i, o);
}

}  // namespace icv::bulk
