// SPDX-License-Identifier: MIT
// One-call conversion and measurement of a whole input (see whole_input.h).
#include "whole_input.h"

#include <cerrno>

namespace icv::host {
namespace {

// Room past the input's size that holds the module's output for any input
// without hex escapes: at most one output byte per input byte (two for
// four, or four for four above U+FFFF), plus the mark and a U+FFFD for 1
// to 3 cut-off bytes at the end.
constexpr std::size_t kPlainSlack = 4;
// Small enough to stay in the first-level cache while it is written over
// and over, large enough that a call's own cost does not show.
constexpr std::size_t kScratchBytes = 16 * 1024;

int stop_error() noexcept { return errno != 0 ? errno : EIO; }

WholeResult convert_once(Stream& stream, std::span<const char> in, char* room,
                         std::size_t room_size) noexcept {
  stream.reset();
  // The module takes non-const pointers but never writes to its input.
  char* in_ptr = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* out_ptr = room;
  std::size_t out_left = room_size;
  errno = 0;
  const std::size_t n = stream.iconv(&in_ptr, &in_left, &out_ptr, &out_left);
  WholeResult r;
  r.written = room_size - out_left;
  r.consumed = in.size() - in_left;
  if (n == FAIL_COUNT) {
    r.error = stop_error();
  } else {
    r.nonidentical = n;
  }
  return r;
}

bool is_stop_in_input(int error) noexcept {
  return error == 0 || error == EILSEQ || error == EINVAL;
}

}  // namespace

WholeResult measure_whole(Stream& stream, std::span<const char> in,
                          std::size_t max_output) noexcept {
  stream.reset();
  char scratch[kScratchBytes];
  char* in_ptr = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  WholeResult r;
  for (;;) {
    char* out_ptr = scratch;
    std::size_t out_left = sizeof scratch;
    errno = 0;
    const std::size_t n = stream.iconv(&in_ptr, &in_left, &out_ptr, &out_left);
    const int error = n == FAIL_COUNT ? stop_error() : 0;
    const std::size_t written = sizeof scratch - out_left;
    if (written > max_output - r.written) {
      r.error = EOVERFLOW;
      break;
    }
    r.written += written;
    // E2BIG with nothing written would be a character bigger than the
    // scratch buffer: reported rather than tried again for ever.
    if (error == E2BIG && written != 0) continue;
    r.error = error;
    break;
  }
  r.consumed = in.size() - in_left;
  stream.reset();
  return r;
}

WholeResult convert_whole(Stream& stream, std::span<const char> in,
                          OutputBuffer& out, std::size_t max_output) {
  // Escapes grow a character's four bytes to 48, but each character of
  // the BMP leaves two bytes of the bound unused, so text with escapes
  // here and there still fits it; only when it does not is the exact size
  // measured, rather than making room for twelve times the input.
  const bool bound_fits =
      max_output >= kPlainSlack && in.size() <= max_output - kPlainSlack;
  bool measured = !bound_fits;
  std::size_t room = in.size() + kPlainSlack;
  for (;;) {
    if (measured) {
      const WholeResult size = measure_whole(stream, in, max_output);
      if (!is_stop_in_input(size.error)) return {0, size.consumed, 0, size.error};
      room = size.written;
    }
    if (!out.allocate(room)) {
      stream.reset();
      return {0, 0, 0, ENOMEM};
    }
    const WholeResult r = convert_once(stream, in, out.data(), room);
    // The bound did not hold: once more, measured. A measured size that
    // does not hold either is the module's fault.
    if (r.error == E2BIG && !measured) {
      measured = true;
      continue;
    }
    stream.reset();
    return r;
  }
}

}  // namespace icv::host
