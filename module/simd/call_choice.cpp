// SPDX-License-Identifier: MIT
// Chooses the conversion call when the module is loaded: the exported
// _icv_iconv is an ifunc that the dynamic loader resolves to the front
// (call_front.h) of the kernel this CPU and ICV_KERNEL select, so a call
// goes straight into code with that kernel inlined and keeps no writable
// data of ours to remember the choice. The resolver runs inside the
// dynamic loader, like the bulk resolvers in kernels.cpp, and likewise is
// never instrumented by a sanitizer.
#include "bulk.h"
#include "call_front.h"
#include "icv_module.h"

// Not static: clang accepts an ifunc only for a resolver with external
// linkage; hidden keeps it out of the dynamic symbol table.
extern "C" [[gnu::visibility("hidden")]] icv::iconv_fn icv_resolve_iconv() noexcept {
  // The indexes of bulk::kernel_info: scalar, sse41, avx2, avx512, as far
  // as this architecture has them; scalar, neon on aarch64.
  switch (icv::bulk::chosen_kernel_index()) {
    case 0:
      return &icv::call_scalar;
#if ICV_X86_KERNELS
    case 1:
      return &icv::call_sse41;
#if ICV_AVX512_KERNEL
    case 2:
      return &icv::call_avx2;
    default:
      return &icv::call_avx512;
#else
    default:
      return &icv::call_avx2;
#endif
#elif ICV_NEON_KERNEL
    case 1:
      return &icv::call_neon;
    default:
      return &icv::call_scalar;
#else
    default:
      return &icv::call_scalar;
#endif
  }
}

extern "C" ICV_EXPORT std::size_t _icv_iconv(icv::ConversionState* state,
                                             char** inbuf,
                                             std::size_t* inbytesleft,
                                             char** outbuf,
                                             std::size_t* outbytesleft)
    __attribute__((ifunc("icv_resolve_iconv")));

std::size_t icv::iconv_call(icv::ConversionState* state, char** inbuf,
                            std::size_t* inbytesleft, char** outbuf,
                            std::size_t* outbytesleft) noexcept
    __attribute__((ifunc("icv_resolve_iconv")));
