// SPDX-License-Identifier: MIT
// The AVX-512 kernel's out-of-line entry points for the bulk table.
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

}  // namespace icv::bulk
