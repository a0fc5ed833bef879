// SPDX-License-Identifier: MIT
// Converting a whole input in one call, and measuring its output, for the
// C and C++ APIs alike (Stream::convert_all and output_size, icvh_convert_all
// and icvh_output_size); each API brings its own kind of buffer.
//
// The module's count of non-identical conversions is lost when a call
// stops at E2BIG, so the output is never grown in the middle of a call:
// the whole input goes to one call, into room for one output byte per
// input byte plus the mark and a U+FFFD for a cut-off end, which holds for
// every input without hex escapes and for most with them; where it falls
// short, the call is made again into room of the exact size, measured.
// Measuring needs no count, so it converts into a small scratch buffer
// again and again and adds up what was written.
#ifndef ICV_HOST_WHOLE_INPUT_H
#define ICV_HOST_WHOLE_INPUT_H

#include <cstddef>
#include <span>

#include "icv_host.h"

namespace icv::host {

// The room a whole conversion writes into, grown by the API's own means.
class OutputBuffer {
 public:
  // Makes room for exactly `size` bytes, at least one; what was there
  // before need not be kept. False when memory ran out; may also throw
  // std::bad_alloc (the C++ API's buffer does).
  virtual bool allocate(std::size_t size) = 0;
  virtual char* data() noexcept = 0;

 protected:
  ~OutputBuffer() = default;
};

// What a whole conversion or measurement did: `written` bytes of output
// (or the exact size, measured), `consumed` bytes of input (the offset of
// the character that stopped it, on a stop), the module's count (0 on a
// stop, whose count the module does not give) and the errno value of the
// stop or 0: EILSEQ, EINVAL, EOVERFLOW (more than `max_output` bytes),
// ENOMEM (the buffer could not grow), or what the module or stream said.
struct WholeResult {
  std::size_t written = 0;
  std::size_t consumed = 0;
  std::size_t nonidentical = 0;
  int error = 0;
};

// Converts all of `in` as one stream of its own (`stream` is reset before
// and after) into `out`, which holds `written` bytes of output afterwards.
WholeResult convert_whole(Stream& stream, std::span<const char> in,
                          OutputBuffer& out, std::size_t max_output);

// The exact number of bytes convert_whole would write for `in`, without
// keeping them; `stream` is reset before and after.
WholeResult measure_whole(Stream& stream, std::span<const char> in,
                          std::size_t max_output) noexcept;

}  // namespace icv::host

#endif  // ICV_HOST_WHOLE_INPUT_H
