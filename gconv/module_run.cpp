// SPDX-License-Identifier: MIT
// One pass of the module over a pair of buffers (see module_run.h).
#include "module_run.h"

#include <cerrno>

namespace icv::gconv {

RunResult run_module(iconv_fn iconv, ConversionState* stream, bool ignore,
                     const unsigned char** in, const unsigned char* in_end,
                     unsigned char** out, unsigned char* out_end) noexcept {
  // The module takes non-const cursors; it never writes to the input.
  char* in_cursor = reinterpret_cast<char*>(const_cast<unsigned char*>(*in));
  std::size_t in_left = static_cast<std::size_t>(in_end - *in);
  char* out_cursor = reinterpret_cast<char*>(*out);
  std::size_t out_left = static_cast<std::size_t>(out_end - *out);
  RunResult r{__GCONV_EMPTY_INPUT, 0, false};
  for (;;) {
    const std::size_t n = iconv(stream, &in_cursor, &in_left, &out_cursor, &out_left);
    if (n != FAIL_COUNT) {
      // While ignoring, the only characters the module counts are the
      // ones it dropped.
      r.irreversible += n;
      r.dropped = r.dropped || (ignore && n != 0);
      break;
    }
    const int error = errno;
    if (error == EILSEQ && ignore &&
        in_left >= static_cast<std::size_t>(INPUT_UNIT)) {
      in_cursor += INPUT_UNIT;
      in_left -= static_cast<std::size_t>(INPUT_UNIT);
      ++r.irreversible;
      r.dropped = true;
      continue;
    }
    switch (error) {
      case E2BIG:
        r.status = __GCONV_FULL_OUTPUT;
        break;
      case EILSEQ:
        r.status = __GCONV_ILLEGAL_INPUT;
        break;
      case EINVAL:
        r.status = __GCONV_INCOMPLETE_INPUT;
        break;
      default:
        r.status = __GCONV_ILLEGAL_DESCRIPTOR;
        break;
    }
    break;
  }
  *in = reinterpret_cast<const unsigned char*>(in_cursor);
  *out = reinterpret_cast<unsigned char*>(out_cursor);
  return r;
}

}  // namespace icv::gconv
