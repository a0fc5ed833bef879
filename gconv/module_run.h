// SPDX-License-Identifier: MIT
// One pass of the module over a pair of buffers, as every step of the
// bridge makes it, with glibc's status for how it ended.
//
// Ignoring errors (//IGNORE, iconv -c) drops what UTF-16 cannot carry:
// illegal characters and those above U+10FFFF, as icvconv -c does. The
// module drops the second kind itself (DROP_NONIDENTICAL, counted as
// non-identical); the first it stops on, and the bridge steps over the four
// bytes and carries on with the same stream, which is what DROP_ILLEGAL
// would do (no output, no mark) but lets each one be counted. glibc's
// convention is that a call which dropped anything still ends in
// ILLEGAL_INPUT once its input is used up (a full output or an incomplete
// character found later takes precedence), with every dropped character
// counted as irreversible.
#ifndef ICV_GCONV_MODULE_RUN_H
#define ICV_GCONV_MODULE_RUN_H

#include <gconv.h>

#include <cstddef>
#include <cstdint>

#include "icv_module.h"

namespace icv::gconv {

// The behaviour word a step's streams convert with.
inline constexpr std::int32_t PLAIN_BEHAVIOUR = 0;
inline constexpr std::int32_t IGNORE_BEHAVIOUR = DROP_NONIDENTICAL;

inline constexpr std::int32_t behaviour_for(bool ignore) noexcept {
  return ignore ? IGNORE_BEHAVIOUR : PLAIN_BEHAVIOUR;
}

// How one pass ended. `status` is a gconv status: __GCONV_EMPTY_INPUT
// (all input used), __GCONV_FULL_OUTPUT, __GCONV_ILLEGAL_INPUT (input left
// on the character), __GCONV_INCOMPLETE_INPUT, or
// __GCONV_ILLEGAL_DESCRIPTOR for anything else. `dropped` tells whether
// anything was dropped while ignoring.
struct RunResult {
  int status;
  std::size_t irreversible;
  bool dropped;
};

// What a call that ended with `status` and dropped characters (or not)
// reports to glibc.
inline int reported_status(int status, bool dropped) noexcept {
  return status == __GCONV_EMPTY_INPUT && dropped ? __GCONV_ILLEGAL_INPUT : status;
}

// Converts [*in, in_end) into [*out, out_end) on `stream` and moves both
// cursors past what was done. `stream` must carry behaviour_for(ignore).
RunResult run_module(iconv_fn iconv, ConversionState* stream, bool ignore,
                     const unsigned char** in, const unsigned char* in_end,
                     unsigned char** out, unsigned char* out_end) noexcept;

}  // namespace icv::gconv

#endif  // ICV_GCONV_MODULE_RUN_H
