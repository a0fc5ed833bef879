// SPDX-License-Identifier: MIT
// The step from UCS-4-BIG-ENDIAN to glibc's INTERNAL form (see
// to_internal.h).
//
// The module decides how the input converts: each window of input goes
// through it with the behaviour word of a bridge stream, and its UTF-16
// output is widened into INTERNAL words. The stream is told that its mark
// is already written, so the module writes none: the mark belongs to the
// stream that ends in UTF-16-BIG-ENDIAN, which the INTERNAL to UTF-16 step
// (or glibc, for another target) writes. So what a chain gets is exactly
// the module's characters: the input mark consumed, little-endian input
// followed, U+FFFD for values above U+10FFFF (counted as irreversible),
// EILSEQ on the illegal character, EINVAL on a cut-off one, and, when
// ignoring errors, both kinds dropped.
//
// The windows are sized so that the module's output always fits the
// scratch buffer in this frame (a character gives at most a surrogate
// pair, four bytes) and never gives more characters than the INTERNAL
// output has room for; the module itself is never asked to stop for room
// there, so the scratch buffer needs no memory beyond the frame. Once the
// output is full, input that gives no character (a leading mark, a dropped
// character) is still taken, one character per call with no room at all,
// so that the module's own room test says where the next character starts,
// just as it does when it writes straight into a caller's buffer.
//
// When the chain goes on, each round fills glibc's buffer for this step
// and hands it to the next step. If that step stops inside the round's
// characters (its own output is full, or it cannot take a character),
// the round is converted again from its start and stream word, this time
// with room for only the characters the next step took, so that the
// input cursor comes back exactly to the first character not taken.
#include "to_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "module_run.h"
#include "stream_word.h"

namespace icv::gconv {
namespace {

constexpr std::size_t SCRATCH_BYTES = 8192;
// Most bytes of UTF-16 that one input character becomes here (no mark).
constexpr std::size_t MAX_UNITS_BYTES_PER_CHAR = 4;
constexpr std::size_t WINDOW_CHARS = SCRATCH_BYTES / MAX_UNITS_BYTES_PER_CHAR;
constexpr std::size_t UNIT = static_cast<std::size_t>(INPUT_UNIT);

constexpr std::uint32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr std::uint32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr std::uint32_t SURROGATE_MASK = 0xFC00;
constexpr std::uint32_t SUPPLEMENTARY_FIRST = 0x10000;
constexpr unsigned SURROGATE_BITS = 10;

// Widens the module's UTF-16 big-endian output, which is always well
// formed (a high surrogate is followed by its low one in the same call),
// into INTERNAL words at `out`; returns the number of characters.
std::size_t widen(const unsigned char* units, std::size_t bytes,
                  unsigned char* out) noexcept {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i + 2 <= bytes) {
    std::uint32_t c = static_cast<std::uint32_t>(units[i]) << 8 | units[i + 1];
    i += 2;
    if ((c & SURROGATE_MASK) == HIGH_SURROGATE_FIRST && i + 2 <= bytes) {
      const std::uint32_t low = static_cast<std::uint32_t>(units[i]) << 8 | units[i + 1];
      i += 2;
      c = SUPPLEMENTARY_FIRST + ((c - HIGH_SURROGATE_FIRST) << SURROGATE_BITS) +
          (low - LOW_SURROGATE_FIRST);
    }
    std::memcpy(out + chars * INTERNAL_UNIT, &c, INTERNAL_UNIT);
    ++chars;
  }
  return chars;
}

std::size_t room_in_chars(const unsigned char* out, const unsigned char* end) noexcept {
  return end > out ? static_cast<std::size_t>(end - out) / INTERNAL_UNIT : 0;
}

// Converts input into at most `limit` INTERNAL characters at *out, then
// takes the input that gives no character; moves both cursors. The status
// is that of run_module, with __GCONV_FULL_OUTPUT once `limit`
// characters are written and a character that needs room is next.
RunResult fill(const StepModule& module, ConversionState* stream, bool ignore,
               const unsigned char** in, const unsigned char* in_end,
               unsigned char** out, std::size_t limit) noexcept {
  RunResult total{__GCONV_EMPTY_INPUT, 0, false};
  unsigned char scratch[SCRATCH_BYTES];
  while (limit != 0 && *in != in_end) {
    const std::size_t window = std::min(static_cast<std::size_t>(in_end - *in),
                                        std::min(limit, WINDOW_CHARS) * UNIT);
    unsigned char* units = scratch;
    const RunResult r = run_module(module.iconv, stream, ignore, in, *in + window,
                                   &units, scratch + sizeof scratch);
    const std::size_t produced =
        widen(scratch, static_cast<std::size_t>(units - scratch), *out);
    *out += produced * INTERNAL_UNIT;
    limit -= produced;
    total.irreversible += r.irreversible;
    total.dropped = total.dropped || r.dropped;
    if (r.status == __GCONV_EMPTY_INPUT) continue;
    // The window always fits the scratch buffer; a module that says
    // otherwise is not the one this step was built for.
    total.status = r.status == __GCONV_FULL_OUTPUT ? __GCONV_ILLEGAL_DESCRIPTOR : r.status;
    return total;
  }
  while (*in != in_end) {
    unsigned char* none = scratch;
    const RunResult r =
        run_module(module.iconv, stream, ignore, in,
                   *in + std::min(static_cast<std::size_t>(in_end - *in), UNIT),
                   &none, scratch);
    total.irreversible += r.irreversible;
    total.dropped = total.dropped || r.dropped;
    if (r.status == __GCONV_EMPTY_INPUT) continue;
    total.status = r.status;
    return total;
  }
  return total;
}

// The module stream of this step: its mark counts as written, so the
// module writes none.
ConversionState stream_for(unsigned word, bool ignore) noexcept {
  ConversionState stream = stream_from_word(word, behaviour_for(ignore));
  stream.bom_written = 1;
  return stream;
}

}  // namespace

int convert_to_internal(const StepModule& module, __gconv_step* step,
                        __gconv_step_data* data, const unsigned char** inptrp,
                        const unsigned char* inend, unsigned char** outbufstart,
                        std::size_t* irreversible, int consume_incomplete,
                        const OwnFunctions& own) noexcept {
  // A null counter comes only from glibc's own transliteration, which never
  // ignores errors; the count then has nowhere to go.
  std::size_t discarded = 0;
  std::size_t* const counter = irreversible != nullptr ? irreversible : &discarded;
  const bool ignore = irreversible != nullptr &&
                      (data->__flags & __GCONV_IGNORE_ERRORS) != 0;

  if (outbufstart != nullptr || (data->__flags & __GCONV_IS_LAST) != 0) {
    // The characters stay here: the chain ends in INTERNAL, or glibc's
    // error handling asks for them at its own cursor.
    unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    ConversionState stream = stream_for(load_word(data->__statep), ignore);
    const RunResult r = fill(module, &stream, ignore, inptrp, inend, &out,
                             room_in_chars(out, data->__outbufend));
    store_word(data->__statep, stream_to_word(stream));
    *counter += r.irreversible;
    if (outbufstart != nullptr) {
      *outbufstart = out;
    } else {
      data->__outbuf = out;
    }
    ++data->__invocation_counter;
    return reported_status(r.status, r.dropped);
  }

  __gconv_step* const next = step + 1;
  __gconv_step_data* const next_data = data + 1;
  const __gconv_fct next_fct = next_step_function(step, own, next);
  if (next_fct == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;
  unsigned char* const start = data->__outbuf;
  const std::size_t room = room_in_chars(start, data->__outbufend);
  bool dropped = false;
  for (;;) {
    const unsigned char* const round_input = *inptrp;
    const unsigned round_word = load_word(data->__statep);
    unsigned char* out = start;
    ConversionState stream = stream_for(round_word, ignore);
    RunResult r = fill(module, &stream, ignore, inptrp, inend, &out, room);
    store_word(data->__statep, stream_to_word(stream));
    ++data->__invocation_counter;
    if (out != start) {
      const unsigned char* taken = start;
      const int next_status = next_fct(next, next_data, &taken, out, nullptr,
                                       irreversible, 0, consume_incomplete);
      const bool all_taken = taken == out;
      // While ignoring errors, a next step that dropped something has
      // still taken everything, and the call goes on.
      const bool goes_on = next_status == __GCONV_EMPTY_INPUT ||
                           (ignore && all_taken && next_status == __GCONV_ILLEGAL_INPUT);
      if (!goes_on) {
        if (!all_taken) {
          *inptrp = round_input;
          unsigned char* again = start;
          stream = stream_for(round_word, ignore);
          r = fill(module, &stream, ignore, inptrp, inend, &again,
                   room_in_chars(start, taken));
          store_word(data->__statep, stream_to_word(stream));
        }
        *counter += r.irreversible;
        return next_status;
      }
      dropped = dropped || next_status == __GCONV_ILLEGAL_INPUT;
    } else if (r.status == __GCONV_FULL_OUTPUT) {
      // No room for even one character: glibc gave this step no buffer.
      return __GCONV_ILLEGAL_DESCRIPTOR;
    }
    *counter += r.irreversible;
    dropped = dropped || r.dropped;
    // A full buffer that the next step took whole: the next round.
    if (r.status != __GCONV_FULL_OUTPUT) return reported_status(r.status, dropped);
  }
}

int flush_to_internal(__gconv_step* step, __gconv_step_data* data,
                      std::size_t* irreversible, int do_flush,
                      int consume_incomplete, const OwnFunctions& own) noexcept {
  clear_word(data->__statep);
  if ((data->__flags & __GCONV_IS_LAST) != 0) return __GCONV_OK;
  const __gconv_fct next_fct = next_step_function(step, own, step + 1);
  if (next_fct == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;
  return next_fct(step + 1, data + 1, nullptr, nullptr, nullptr, irreversible,
                  do_flush, consume_incomplete);
}

}  // namespace icv::gconv
