// SPDX-License-Identifier: MIT
// The per-descriptor stream flags, kept in the eight bytes of state that
// glibc gives every descriptor (the step data's __statep). glibc zeroes
// those bytes at iconv_open and frees them at iconv_close without telling
// the converter, so they are the only per-descriptor memory the bridge
// may rely on: the three stream flags of the module's ConversionState live
// there as bits of the mbstate_t's count, and an all-zero state is exactly
// a freshly opened stream. Each step of a chain has its own eight bytes.
#ifndef ICV_GCONV_STREAM_WORD_H
#define ICV_GCONV_STREAM_WORD_H

#include <wchar.h>

#include <cstdint>
#include <cstring>

#include "icv_module.h"

namespace icv::gconv {

inline constexpr unsigned WORD_BOM_EXAMINED = 0x1u;
inline constexpr unsigned WORD_INPUT_LITTLE_ENDIAN = 0x2u;
inline constexpr unsigned WORD_BOM_WRITTEN = 0x4u;

inline unsigned load_word(const __mbstate_t* state) noexcept {
  return static_cast<unsigned>(state->__count);
}

inline void store_word(__mbstate_t* state, unsigned word) noexcept {
  state->__count = static_cast<int>(word);
}

// Back to the state of a freshly opened descriptor.
inline void clear_word(__mbstate_t* state) noexcept {
  std::memset(state, 0, sizeof *state);
}

// A module stream in the caller's frame, carrying the word's flags. The
// record is the module's own (icv_module.h); building it here rather than
// through _icv_open_attr spares every conversion call an allocation and a
// free, and a call needs the stream only while it runs.
inline ConversionState stream_from_word(unsigned word,
                                        std::int32_t behaviour) noexcept {
  ConversionState stream{};
  stream.behaviour = behaviour;
  stream.bom_examined = (word & WORD_BOM_EXAMINED) != 0 ? 1u : 0u;
  stream.input_little_endian = (word & WORD_INPUT_LITTLE_ENDIAN) != 0 ? 1u : 0u;
  stream.bom_written = (word & WORD_BOM_WRITTEN) != 0 ? 1u : 0u;
  return stream;
}

inline unsigned stream_to_word(const ConversionState& stream) noexcept {
  return (stream.bom_examined != 0 ? WORD_BOM_EXAMINED : 0u) |
         (stream.input_little_endian != 0 ? WORD_INPUT_LITTLE_ENDIAN : 0u) |
         (stream.bom_written != 0 ? WORD_BOM_WRITTEN : 0u);
}

}  // namespace icv::gconv

#endif  // ICV_GCONV_STREAM_WORD_H
