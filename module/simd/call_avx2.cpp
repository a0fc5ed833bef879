// SPDX-License-Identifier: MIT
// The conversion call's front with the AVX2 kernel (the generic kernel over
// the 256-bit AVX2 layer) inlined; built with the kernel's own instruction
// set flags and used only when the CPU has them.
#include "call_front.h"
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_avx2.h"

namespace icv {

// On a 64-byte boundary, so that where its loops fall does not move with
// the code linked in front of it: placed 16 bytes off, calls of 64 bytes of
// one byte order ran 4% slower than those of the other.
[[gnu::aligned(64)]] std::size_t call_avx2(ConversionState* state, char** inbuf,
                    std::size_t* inbytesleft, char** outbuf,
                    std::size_t* outbytesleft) noexcept {
  using bulk::Avx2;
  return call_front<&bulk::generic::lead<Avx2, false>, &bulk::generic::rest<Avx2, false>,
                    &bulk::generic::dispatch<Avx2, false>, &bulk::generic::lead<Avx2, true>,
                    &bulk::generic::rest<Avx2, true>, &bulk::generic::dispatch<Avx2, true>,
                    &bulk::avx2_take_be, &bulk::avx2_take_le,
                    bulk::generic::TAKE_REPLACE_MIN_BYTES<Avx2>,
                    bulk::generic::TAKE_DROP_MIN_BYTES<Avx2>>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
