// SPDX-License-Identifier: MIT
// Chooses the restore kernel when the module is loaded: restore_run_be and
// restore_run_le are ifuncs resolved, like the plain kernels' run_be and
// run_le (kernels.cpp), to the restore kernel that goes with the chosen
// plain kernel. The resolvers run inside the dynamic loader and so are
// never instrumented by a sanitizer.
#include "bulk.h"
#include "restore.h"

// Not static: clang accepts an ifunc only for a resolver with external
// linkage; hidden keeps them out of the dynamic symbol table.
extern "C" {
[[gnu::visibility("hidden")]] icv::bulk::restore_fn icv_resolve_restore_be() noexcept {
  return icv::bulk::restore_info(icv::bulk::chosen_kernel_index()).be;
}
[[gnu::visibility("hidden")]] icv::bulk::restore_fn icv_resolve_restore_le() noexcept {
  return icv::bulk::restore_info(icv::bulk::chosen_kernel_index()).le;
}
}

namespace icv::bulk {

// The table that pairs every plain kernel with its restore kernel. It lives
// here, with the resolvers that call it, because this file is never
// instrumented: a sanitizer's or fuzzer's hooks in it would run before
// their runtime has started.
RestoreInfo restore_info(std::size_t index) noexcept {
  // The indexes of kernel_info: scalar, sse41, avx2, avx512, as far as
  // this architecture has them; scalar, neon on aarch64.
  switch (index) {
    case 0:
      return {&restore_scalar_be, &restore_scalar_le};
#if ICV_X86_KERNELS
    case 1:
      return {&restore_sse41_be, &restore_sse41_le};
    case 2:
      return {&restore_avx2_be, &restore_avx2_le};
#endif
#if ICV_AVX512_KERNEL
    case 3:
      return {&restore_avx512_be, &restore_avx512_le};
#endif
#if ICV_NEON_KERNEL
    case 1:
      return {&restore_neon_be, &restore_neon_le};
#endif
    default:
      return {nullptr, nullptr};
  }
}

Progress restore_run_be(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len,
                        unsigned tags) noexcept
    __attribute__((ifunc("icv_resolve_restore_be")));
Progress restore_run_le(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len,
                        unsigned tags) noexcept
    __attribute__((ifunc("icv_resolve_restore_le")));

}  // namespace icv::bulk
