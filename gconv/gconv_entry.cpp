// SPDX-License-Identifier: MIT
// The three entry points through which glibc's iconv(3) drives the module:
// gconv_init, gconv and gconv_end.
//
// Design.
// - Three steps in one file. glibc knows the bridge by up to three steps
//   of a gconv-modules file, all naming this object: UCS-4-BIG-ENDIAN
//   straight to UTF-16-BIG-ENDIAN (the cheapest way between the two), and
//   the two halves through glibc's INTERNAL form, UCS-4-BIG-ENDIAN to
//   INTERNAL and INTERNAL to UTF-16-BIG-ENDIAN, through which each name is
//   an ordinary glibc charset in any chain, and without which glibc's cache
//   of its configuration (gconv-modules.cache, which glibc reads instead of
//   the files when no GCONV_PATH is set) cannot hold the names at all (see
//   icv-ucs4.conf.in). gconv_init tells from the step's names which one it
//   is; the two halves in a row give exactly the bytes of the direct step.
// - One step, many descriptors, no lock. glibc shares one __gconv_step
//   among all descriptors of a chain and calls gconv() on any thread
//   without a lock. gconv_init (called under glibc's configuration lock
//   whenever the step's use count rises from zero) loads the module and
//   hangs a StepModule record on the step's __data; gconv_end frees it.
//   After init the record is only read.
// - No per-descriptor heap state, and no allocation in a call. glibc has
//   no close hook for a descriptor: it zeroes the eight bytes behind
//   __statep at iconv_open and frees them at iconv_close. The stream's
//   flags (mark examined, input little-endian, mark written) live in those
//   bytes (stream_word.h); each gconv() call builds a module stream in its
//   own frame from them, converts with _icv_iconv and stores them back.
//   Nothing outlives the call, so a million descriptors opened and closed
//   without a reset cost nothing.
// - Results. Only statuses that glibc's callers handle ever leave gconv():
//   all input used -> __GCONV_EMPTY_INPUT, output full -> FULL_OUTPUT,
//   illegal character -> ILLEGAL_INPUT with the input left on it,
//   incomplete character at the end -> INCOMPLETE_INPUT; a flush ->
//   __GCONV_OK. Anything else (a step in a place of the chain it cannot
//   serve) becomes __GCONV_ILLEGAL_DESCRIPTOR, which iconv() reports as
//   EBADF: E2BIG or EILSEQ there would make callers that retry loop for
//   ever.
// - The module's count of non-identical conversions is added to
//   *irreversible, which is what iconv() returns. Ignoring errors is
//   described in module_run.h.
// - A flush (iconv(cd, NULL, ...)) zeroes the eight bytes: the next input
//   is examined for a mark again and the next output begins with FE FF.
// - Nothing in glibc's tables starts at UTF-16-BIG-ENDIAN, so the steps
//   that write it are always the last of their chain; a chain that put
//   one elsewhere would hand our UTF-16 to another step, which they refuse
//   rather than half support.
#include <gconv.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <strings.h>

#include "icv_module.h"
#include "module_run.h"
#include "next_step.h"
#include "step_module.h"
#include "stream_word.h"
#include "to_internal.h"

#define ICV_GCONV_EXPORT extern "C" __attribute__((visibility("default")))

ICV_GCONV_EXPORT int gconv(__gconv_step* step, __gconv_step_data* data,
                           const unsigned char** inptrp,
                           const unsigned char* inend,
                           unsigned char** outbufstart, std::size_t* irreversible,
                           int do_flush, int consume_incomplete);
ICV_GCONV_EXPORT int gconv_init(__gconv_step* step);
ICV_GCONV_EXPORT void gconv_end(__gconv_step* step);

namespace icv::gconv {
namespace {

// glibc's name of its own form, in which chains meet.
constexpr char INTERNAL_NAME[] = "INTERNAL";

// Bytes per input character, and the most one character can produce in
// UTF-16 here (the mark and a surrogate pair; the hex options are never
// selected).
constexpr int MIN_NEEDED_FROM = INPUT_UNIT;
constexpr int MAX_NEEDED_FROM = INPUT_UNIT;
constexpr int MIN_NEEDED_UTF16 = 2;
constexpr int MAX_NEEDED_UTF16 = 6;
constexpr int NEEDED_INTERNAL = static_cast<int>(INTERNAL_UNIT);

// glibc's name of a charset is upper case with a "//" suffix
// ("UCS-4-BIG-ENDIAN//"); INTERNAL has none.
bool is_name(const char* glibc_name, const char* ours) noexcept {
  if (glibc_name == nullptr) return false;
  std::size_t length = 0;
  while (ours[length] != '\0') ++length;
  if (strncasecmp(glibc_name, ours, length) != 0) return false;
  const char* rest = glibc_name + length;
  return rest[0] == '\0' || (rest[0] == '/' && rest[1] == '/' && rest[2] == '\0');
}

bool role_of(const __gconv_step* step, StepRole* role) noexcept {
  const bool from_ucs4 = is_name(step->__from_name, SOURCE_ENCODING);
  const bool to_utf16 = is_name(step->__to_name, TARGET_ENCODING);
  if (from_ucs4 && to_utf16) {
    *role = StepRole::direct;
  } else if (from_ucs4 && is_name(step->__to_name, INTERNAL_NAME)) {
    *role = StepRole::to_internal;
  } else if (to_utf16 && is_name(step->__from_name, INTERNAL_NAME)) {
    *role = StepRole::from_internal;
  } else {
    return false;
  }
  return true;
}

// A call of a step that writes UTF-16: the direct one, or the one from
// INTERNAL, whose input is UCS-4 in host byte order with no mark to look
// for (a U+FEFF there is a character, as anywhere after a stream's start).
int convert_to_utf16(const StepModule& module, __gconv_step_data* data,
                     const unsigned char** inptrp, const unsigned char* inend,
                     unsigned char** outbufstart, std::size_t* irreversible) noexcept {
  const bool ignore = irreversible != nullptr &&
                      (data->__flags & __GCONV_IGNORE_ERRORS) != 0;
  ConversionState stream =
      stream_from_word(load_word(data->__statep), behaviour_for(ignore));
  if (module.role == StepRole::from_internal) {
    stream.bom_examined = 1;
    stream.input_little_endian = std::endian::native == std::endian::little ? 1u : 0u;
  }
  unsigned char* out = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  const RunResult r =
      run_module(module.iconv, &stream, ignore, inptrp, inend, &out, data->__outbufend);
  store_word(data->__statep, stream_to_word(stream));
  // A null counter comes only from glibc's own transliteration, which
  // never ignores errors; the count then has nowhere to go.
  if (irreversible != nullptr) *irreversible += r.irreversible;
  if (outbufstart != nullptr) {
    *outbufstart = out;
  } else {
    data->__outbuf = out;
  }
  ++data->__invocation_counter;
  return reported_status(r.status, r.dropped);
}

// The step's entry points, from whose copies in a step glibc loaded the
// next step's pointer is read.
constexpr OwnFunctions OWN_FUNCTIONS{&::gconv, &::gconv_init, &::gconv_end};

}  // namespace
}  // namespace icv::gconv

using icv::gconv::StepModule;
using icv::gconv::StepRole;

ICV_GCONV_EXPORT int gconv_init(__gconv_step* step) {
  if (step == nullptr) return __GCONV_NOCONV;
  StepRole role;
  if (!icv::gconv::role_of(step, &role)) {
    // A step the bridge does not make (such as the ways back that the
    // system-wide list names for glibc's cache): glibc reports EINVAL, and
    // its iconv program, which reads errno, says the pair is unsupported.
    errno = EINVAL;
    return __GCONV_NOCONV;
  }
  if (role == StepRole::to_internal &&
      !icv::gconv::step_pointers(step, icv::gconv::OWN_FUNCTIONS).usable) {
    // In every chain that iconv_open builds, this step feeds another one
    // through the pointer that glibc mangled, and this process's mangling
    // could not be worked out (see next_step.h): the chain is refused when
    // it is opened, with the error of an unsupported pair, rather than
    // giving a descriptor that fails at its first call.
    errno = EINVAL;
    return __GCONV_NOCONV;
  }
  if (step->__data != nullptr) {
    // An init that no end has matched yet: the record is still loaded.
    static_cast<StepModule*>(step->__data)
        ->users.fetch_add(1, std::memory_order_relaxed);
    return __GCONV_OK;
  }
  StepModule* record = icv::gconv::load_step_module(role);
  if (record == nullptr) return __GCONV_NOCONV;
  step->__data = record;
  step->__min_needed_from = role == StepRole::from_internal
                                ? icv::gconv::NEEDED_INTERNAL
                                : icv::gconv::MIN_NEEDED_FROM;
  step->__max_needed_from = role == StepRole::from_internal
                                ? icv::gconv::NEEDED_INTERNAL
                                : icv::gconv::MAX_NEEDED_FROM;
  step->__min_needed_to = role == StepRole::to_internal ? icv::gconv::NEEDED_INTERNAL
                                                        : icv::gconv::MIN_NEEDED_UTF16;
  step->__max_needed_to = role == StepRole::to_internal ? icv::gconv::NEEDED_INTERNAL
                                                        : icv::gconv::MAX_NEEDED_UTF16;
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
                           int do_flush, int consume_incomplete) {
  if (step == nullptr || data == nullptr || step->__data == nullptr) {
    return __GCONV_ILLEGAL_DESCRIPTOR;
  }
  const auto& module = *static_cast<const StepModule*>(step->__data);
  const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
  if (module.role != StepRole::to_internal && !last) return __GCONV_ILLEGAL_DESCRIPTOR;
  const int saved_errno = errno;
  int status;
  if (do_flush != 0 || inptrp == nullptr || *inptrp == nullptr) {
    // Nothing is pending at the end of a stream: a flush only starts over.
    if (module.role == StepRole::to_internal) {
      status = icv::gconv::flush_to_internal(step, data, irreversible, do_flush,
                                             consume_incomplete,
                                             icv::gconv::OWN_FUNCTIONS);
    } else {
      icv::gconv::clear_word(data->__statep);
      status = __GCONV_OK;
    }
  } else if (module.role == StepRole::to_internal) {
    status = icv::gconv::convert_to_internal(module, step, data, inptrp, inend,
                                             outbufstart, irreversible,
                                             consume_incomplete,
                                             icv::gconv::OWN_FUNCTIONS);
  } else {
    status = icv::gconv::convert_to_utf16(module, data, inptrp, inend, outbufstart,
                                          irreversible);
  }
  errno = saved_errno;
  return status;
}
