// SPDX-License-Identifier: MIT
// The SSE4.1 kernel's out-of-line entry points for the bulk table: the
// generic 128-bit kernel over the SSE4.1 layer.
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_sse41.h"

namespace icv::bulk {

// Four thin wrappers fix the vector layer and the byte order at compile time and pass their
// arguments through unchanged, so that kernel_info(1) can hand out plain function addresses; call
// them only where sse41_supported() returns true.
Progress sse41_be(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  return generic::dispatch<Sse41, false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress sse41_le(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  // True selects little-endian input and must agree with the `le` slot of kernel_info(1), which
  // run_le resolves to when this kernel is chosen.
  return generic::dispatch<Sse41, true>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress sse41_take_be(const unsigned char* in, std::size_t in_len, unsigned char* out,
                       std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  // `replaced` is handed on as is, with no null test here.
  return generic::take<Sse41, false>(in, in_len, out, out_len, rule, replaced);
}

Progress sse41_take_le(const unsigned char* in, std::size_t in_len, unsigned char* out,
                       std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return generic::take<Sse41, true>(in, in_len, out, out_len, rule, replaced);
}

}  // namespace icv::bulk
