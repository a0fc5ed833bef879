// SPDX-License-Identifier: MIT
// The conversion call's front with the AVX2 kernel inlined; built with the
// kernel's own instruction set flags and used only when the CPU has them.
#include "call_front.h"
#include "kernel_avx2.h"

namespace icv {

// On a 64-byte boundary, so that where its loops fall does not move with
// the code linked in front of it: placed 16 bytes off, calls of 64 bytes of
// one byte order ran 4% slower than those of the other.
[[gnu::aligned(64)]] std::size_t call_avx2(ConversionState* state, char** inbuf,
                    std::size_t* inbytesleft, char** outbuf,
                    std::size_t* outbytesleft) noexcept {
  return call_front<&bulk::lead<false>, &bulk::rest<false>, &bulk::dispatch<false>,
                    &bulk::lead<true>, &bulk::rest<true>, &bulk::dispatch<true>>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
