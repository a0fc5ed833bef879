// SPDX-License-Identifier: MIT
// The AVX2 restore kernel: the generic restore kernel (restore_generic.h)
// over the AVX2 layer, built with the AVX2 kernel's flags and called only
// when that kernel may run.
#include "bulk.h"
#include "restore.h"
#include "restore_generic.h"
#include "vec_avx2.h"

namespace icv::bulk {

Progress restore_avx2_be(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return generic_restore::restore<Avx2, false, &avx2_be>(in, in_len, out, out_len, tags);
}

Progress restore_avx2_le(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return generic_restore::restore<Avx2, true, &avx2_le>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
