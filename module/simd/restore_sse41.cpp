// SPDX-License-Identifier: MIT
// The SSE4.1 restore kernel: the generic restore kernel
// (restore_generic.h) over the SSE4.1 layer, built with the SSE4.1 kernel's
// flags and called only when that kernel may run.
#include "bulk.h"
#include "restore.h"
#include "restore_generic.h"
#include "vec_sse41.h"

namespace icv::bulk {

Progress restore_sse41_be(const unsigned char* in, std::size_t in_len,
                          unsigned char* out, std::size_t out_len,
                          unsigned tags) noexcept {
  return generic_restore::restore<Sse41, false, &sse41_be>(in, in_len, out, out_len, tags);
}

Progress restore_sse41_le(const unsigned char* in, std::size_t in_len,
                          unsigned char* out, std::size_t out_len,
                          unsigned tags) noexcept {
  return generic_restore::restore<Sse41, true, &sse41_le>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
