// SPDX-License-Identifier: MIT
// The conversion call's front for the AVX-512 kernel. A short call takes
// the AVX2 front's lead (sixteen single units a step), which this file
// inlines and is built for; what that leaves, and the whole of a long
// call, goes to the AVX-512 kernel out of line (kernel_avx512.cpp). Built
// with the AVX2 flags, the front's common path is the very code of the AVX2
// front: with the AVX-512 flags the compiler laid the same source out so
// that a 64-byte call cost 5 to 10 percent more. Used only when the CPU has
// AVX-512, which kernels.cpp checks.
#include "call_front.h"
#include "kernel_avx2.h"

namespace icv {

namespace {

// Calls with more input than this take the AVX-512 kernel whole, whose
// 512-bit steps are faster once a call is long enough to pay for reaching
// them.
constexpr std::size_t SHORT_CALL = 512;

template <bool LittleEndian>
[[gnu::always_inline]] inline bulk::Progress lead_avx512(const unsigned char* in,
                                                         std::size_t in_len,
                                                         unsigned char* out,
                                                         std::size_t out_len) noexcept {
  // Marked unlikely so that the short calls' path is laid out straight.
  if (__builtin_expect(in_len > SHORT_CALL, 0)) return {0, 0};
  return bulk::lead<LittleEndian>(in, in_len, out, out_len);
}

}  // namespace

std::size_t call_avx512(ConversionState* state, char** inbuf,
                        std::size_t* inbytesleft, char** outbuf,
                        std::size_t* outbytesleft) noexcept {
  return call_front<&lead_avx512<false>, &bulk::avx512_rest_be, &lead_avx512<true>,
                    &bulk::avx512_rest_le>(state, inbuf, inbytesleft, outbuf,
                                           outbytesleft);
}

}  // namespace icv
