// SPDX-License-Identifier: MIT
// The fuzzers' plain-path module: its conversion call is the general call
// alone, with no front chosen by the loader, and its bulk path converts
// nothing, so every character goes through the per-character dispatch.
// Only the fuzz build links this in place of the kernels and the call
// choice; the real module always has its fast path, and this build keeps
// its exported names.
#include "simd/bulk.h"
#include "simd/call_front.h"
#include "simd/restore.h"
#include "icv_module.h"

namespace icv::bulk {

Progress run_be(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                std::uint32_t, std::uint32_t) noexcept {
  return {0, 0};
}

Progress run_le(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                std::uint32_t, std::uint32_t) noexcept {
  return {0, 0};
}

Progress restore_run_be(const unsigned char*, std::size_t, unsigned char*,
                        std::size_t, unsigned) noexcept {
  return {0, 0};
}

Progress restore_run_le(const unsigned char*, std::size_t, unsigned char*,
                        std::size_t, unsigned) noexcept {
  return {0, 0};
}

}  // namespace icv::bulk

std::size_t icv::iconv_call(ConversionState* state, char** inbuf,
                            std::size_t* inbytesleft, char** outbuf,
                            std::size_t* outbytesleft) noexcept {
  return general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, false);
}

extern "C" ICV_EXPORT std::size_t _icv_iconv(icv::ConversionState* state, char** inbuf,
                                             std::size_t* inbytesleft, char** outbuf,
                                             std::size_t* outbytesleft) {
  return icv::general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, false);
}
