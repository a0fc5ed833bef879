// SPDX-License-Identifier: MIT
// The conversion call's front with the NEON kernel (the generic kernel over
// the Advanced SIMD layer) inlined.
#include "call_front.h"
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_neon.h"

namespace icv {

std::size_t call_neon(ConversionState* state, char** inbuf,
                      std::size_t* inbytesleft, char** outbuf,
                      std::size_t* outbytesleft) noexcept {
  using bulk::Neon;
  return call_front<&bulk::generic::lead<Neon, false>, &bulk::generic::rest<Neon, false>,
                    &bulk::neon_be, &bulk::generic::lead<Neon, true>,
                    &bulk::generic::rest<Neon, true>, &bulk::neon_le, &bulk::neon_take_be,
                    &bulk::neon_take_le, bulk::generic::TAKE_REPLACE_MIN_BYTES<Neon>,
                    bulk::generic::TAKE_DROP_MIN_BYTES<Neon>>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
