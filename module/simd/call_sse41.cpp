// SPDX-License-Identifier: MIT
// The conversion call's front with the SSE4.1 kernel (the generic kernel
// over the SSE4.1 layer) inlined; built with the kernel's own
// instruction set flags and used only when the CPU has them.
#include "call_front.h"
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_sse41.h"

namespace icv {

// On a 64-byte boundary, so that where its loops fall does not move with
// the code linked in front of it: placed 16 bytes off, calls of 64 bytes of
// one byte order ran 4% slower than those of the other.
[[gnu::aligned(64)]] std::size_t call_sse41(ConversionState* state, char** inbuf,
                    std::size_t* inbytesleft, char** outbuf,
                    std::size_t* outbytesleft) noexcept {
  using bulk::Sse41;
  return call_front<&bulk::generic::lead<Sse41, false>, &bulk::generic::rest<Sse41, false>,
                    &bulk::sse41_be, &bulk::generic::lead<Sse41, true>,
                    &bulk::generic::rest<Sse41, true>, &bulk::sse41_le,
                    &bulk::sse41_take_be, &bulk::sse41_take_le,
                    bulk::generic::TAKE_REPLACE_MIN_BYTES<Sse41>,
                    bulk::generic::TAKE_DROP_MIN_BYTES<Sse41>>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
