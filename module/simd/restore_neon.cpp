// SPDX-License-Identifier: MIT
// The NEON restore kernel: the generic restore kernel
// (restore_generic.h) over the Advanced SIMD layer.
#include "bulk.h"
#include "restore.h"
#include "restore_generic.h"
#include "vec_neon.h"

namespace icv::bulk {

Progress restore_neon_be(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return generic_restore::restore<Neon, false, &neon_be>(in, in_len, out, out_len, tags);
}

Progress restore_neon_le(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return generic_restore::restore<Neon, true, &neon_le>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
