// SPDX-License-Identifier: MIT
// The three entry points through which glibc's iconv(3) drives the module:
// gconv_init, gconv and gconv_end.
//
// Design.
// - One step, many descriptors, no lock. glibc shares one __gconv_step
//   among all descriptors of the name pair and calls gconv() on any thread
//   without a lock. gconv_init (called under glibc's configuration lock
//   whenever the step's use count rises from zero) loads the module and
//   hangs a StepModule record on the step's __data; gconv_end frees it.
//   After init the record is only read.
// - No per-descriptor heap state. glibc has no close hook for a
//   descriptor: it zeroes the eight bytes behind __statep at iconv_open and
//   frees them at iconv_close. The stream's flags (mark examined, input
//   little-endian, mark written) live in those bytes (stream_word.h); each
//   gconv() call opens a module stream with _icv_open_attr, copies the
//   flags in, converts with _icv_iconv, copies them out and closes the
//   stream with _icv_close before it returns. Nothing outlives the call, so
//   a million descriptors opened and closed without a reset cost nothing.
// - Results. Only statuses that glibc's callers handle ever leave gconv():
//   all input used -> __GCONV_EMPTY_INPUT, output full -> FULL_OUTPUT,
//   illegal character -> ILLEGAL_INPUT with the input left on it,
//   incomplete character at the end -> INCOMPLETE_INPUT; a flush ->
//   __GCONV_OK. Anything else (the module cannot open a stream for want of
//   memory, or the step is not the last of its chain) becomes
//   __GCONV_ILLEGAL_DESCRIPTOR, which iconv() reports as EBADF: glibc has
//   no status for ENOMEM in a conversion, and E2BIG or EILSEQ there would
//   make callers that retry loop for ever.
// - The module's count of non-identical conversions is added to
//   *irreversible, which is what iconv() returns.
// - Ignoring errors (//IGNORE, iconv -c). The module's DROP_ILLEGAL skips
//   illegal characters without saying so, but glibc's convention is that a
//   call which skipped anything still ends in ILLEGAL_INPUT once its input
//   is used up (a later full output or incomplete character takes
//   precedence), each skipped character counted as irreversible. So the
//   bridge does the dropping itself: it converts with the behaviour word 0
//   and, on each EILSEQ, steps over the four bytes of the character and
//   carries on with the same module stream, which drops exactly as
//   DROP_ILLEGAL does (no output, no mark).
// - A flush (iconv(cd, NULL, ...)) zeroes the eight bytes: the next input
//   is examined for a mark again and the next output begins with FE FF.
// - The module is a direct step between two names of our own, so nothing
//   in glibc's tables can follow it; a chain that did would hand our UTF-16
//   to another step, which the bridge refuses rather than half supports.
#include <gconv.h>

#include <cerrno>
#include <cstddef>

#include "icv_module.h"
#include "step_module.h"
#include "stream_word.h"

#define ICV_GCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace icv::gconv {
namespace {

// Bytes per input character, and the most one character can produce here
// (the mark and a surrogate pair; the hex options are never selected).
constexpr int MIN_NEEDED_FROM = INPUT_UNIT;
constexpr int MAX_NEEDED_FROM = INPUT_UNIT;
constexpr int MIN_NEEDED_TO = 2;
constexpr int MAX_NEEDED_TO = 6;

int status_of(int error) noexcept {
  switch (error) {
    case E2BIG:
      return __GCONV_FULL_OUTPUT;
    case EILSEQ:
      return __GCONV_ILLEGAL_INPUT;
    case EINVAL:
      return __GCONV_INCOMPLETE_INPUT;
    default:
      return __GCONV_ILLEGAL_DESCRIPTOR;
  }
}

// Converts [*in, in_end) into [*out, out_end) on `stream`; returns the
// gconv status and moves both cursors past what was done.
int convert(const StepModule& module, ConversionState* stream, bool ignore,
            const unsigned char** in, const unsigned char* in_end,
            unsigned char** out, unsigned char* out_end,
            std::size_t* irreversible) noexcept {
  // The module takes non-const cursors; it never writes to the input.
  char* in_cursor = reinterpret_cast<char*>(const_cast<unsigned char*>(*in));
  std::size_t in_left = static_cast<std::size_t>(in_end - *in);
  char* out_cursor = reinterpret_cast<char*>(*out);
  std::size_t out_left = static_cast<std::size_t>(out_end - *out);
  bool skipped = false;
  int status;
  for (;;) {
    const std::size_t n =
        module.iconv(stream, &in_cursor, &in_left, &out_cursor, &out_left);
    if (n != FAIL_COUNT) {
      *irreversible += n;
      status = skipped ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT;
      break;
    }
    const int error = errno;
    if (error == EILSEQ && ignore &&
        in_left >= static_cast<std::size_t>(INPUT_UNIT)) {
      in_cursor += INPUT_UNIT;
      in_left -= static_cast<std::size_t>(INPUT_UNIT);
      ++*irreversible;
      skipped = true;
      continue;
    }
    status = status_of(error);
    break;
  }
  *in = reinterpret_cast<const unsigned char*>(in_cursor);
  *out = reinterpret_cast<unsigned char*>(out_cursor);
  return status;
}

}  // namespace
}  // namespace icv::gconv

using icv::gconv::StepModule;

ICV_GCONV_EXPORT int gconv_init(__gconv_step* step) {
  if (step == nullptr) return __GCONV_NOCONV;
  if (step->__data != nullptr) {
    // An init that no end has matched yet: the record is still loaded.
    static_cast<StepModule*>(step->__data)
        ->users.fetch_add(1, std::memory_order_relaxed);
    return __GCONV_OK;
  }
  StepModule* record = icv::gconv::load_step_module();
  if (record == nullptr) return __GCONV_NOCONV;
  step->__data = record;
  step->__min_needed_from = icv::gconv::MIN_NEEDED_FROM;
  step->__max_needed_from = icv::gconv::MAX_NEEDED_FROM;
  step->__min_needed_to = icv::gconv::MIN_NEEDED_TO;
  step->__max_needed_to = icv::gconv::MAX_NEEDED_TO;
  // The mark handling is state that a flush resets.
  step->__stateful = 1;
  return __GCONV_OK;
}

ICV_GCONV_EXPORT void gconv_end(__gconv_step* step) {
  if (step == nullptr || step->__data == nullptr) return;
  if (icv::gconv::release_step_module(static_cast<StepModule*>(step->__data))) {
    step->__data = nullptr;
  }
}

ICV_GCONV_EXPORT int gconv(__gconv_step* step, __gconv_step_data* data,
                           const unsigned char** inptrp,
                           const unsigned char* inend,
                           unsigned char** outbufstart, std::size_t* irreversible,
                           int do_flush, int /*consume_incomplete*/) {
  if (step == nullptr || data == nullptr || step->__data == nullptr ||
      (data->__flags & __GCONV_IS_LAST) == 0) {
    return __GCONV_ILLEGAL_DESCRIPTOR;
  }
  if (do_flush != 0 || inptrp == nullptr || *inptrp == nullptr) {
    // Nothing is pending at the end of a stream: a flush only starts over.
    icv::gconv::clear_word(data->__statep);
    return __GCONV_OK;
  }
  const auto& module = *static_cast<const StepModule*>(step->__data);
  const int saved_errno = errno;

  icv::ConversionState* stream = module.open_attr(0, nullptr);
  if (stream == icv::open_failed() || stream == nullptr) {
    errno = saved_errno;
    return __GCONV_ILLEGAL_DESCRIPTOR;
  }
  icv::gconv::word_to_stream(icv::gconv::load_word(data->__statep), stream);

  unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  // A null counter comes only from glibc's own transliteration, which never
  // ignores errors; the count then has nowhere to go.
  std::size_t discarded = 0;
  const bool ignore = irreversible != nullptr &&
                      (data->__flags & __GCONV_IGNORE_ERRORS) != 0;
  const int status = icv::gconv::convert(
      module, stream, ignore, inptrp, inend, &out, data->__outbufend,
      irreversible != nullptr ? irreversible : &discarded);

  icv::gconv::store_word(data->__statep, icv::gconv::stream_to_word(stream));
  module.close(stream);
  if (outbufstart != nullptr) {
    *outbufstart = out;
  } else {
    data->__outbuf = out;
  }
  ++data->__invocation_counter;
  errno = saved_errno;
  return status;
}
