// SPDX-License-Identifier: MIT
// The converter: opening a stream, the UCS-4 character reader, the
// conversion call with its byte-order-mark handling and its loop over the
// per-character dispatch (dispatch.h), and this module's control and
// string entry points.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dispatch.h"
#include "simd/bulk.h"
#include "simd/call_front.h"
#include "simd/restore.h"
#include "icv_module.h"

using icv::ConversionState;

// The character reader. Hidden: only its address leaves the converter, for
// the wide restore helper.
int _ucs_getc(std::int32_t little_endian, char* const* cursor,
              std::ptrdiff_t available, std::uint32_t* unit1,
              std::uint32_t* unit2) {
  if (available < static_cast<std::ptrdiff_t>(icv::UNIT)) {
    errno = EINVAL;
    *unit1 = 0;
    *unit2 = 0;
    return icv::READ_INCOMPLETE;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  const std::uint32_t v = little_endian ? icv::bulk::load_char<true>(p)
                                        : icv::bulk::load_char<false>(p);
  return icv::classify(v, unit1, unit2);
}

namespace icv {

namespace {

constexpr std::uint32_t MARK_BIG = 0x0000FEFFu;     // 00 00 FE FF
constexpr std::uint32_t MARK_LITTLE = 0xFFFE0000u;  // FF FE 00 00

// The per-stream loop, with the byte order fixed for the whole call.
// `bulk_tried`: the bulk path has already stopped at the first character.
template <bool LittleEndian>
bool convert(Call& c, bool bulk_tried) noexcept {
  // With a restore option on, the restore kernel leaves every escape the
  // dispatch may restore.
  const unsigned tags = icv::bulk::tags_for(c.behaviour);
  while (c.in < c.in_end) {
    if (c.state->bom_written && !bulk_tried) {
      const icv::bulk::Progress p =
          tags != 0 ? icv::bulk::restore_run(LittleEndian, c.in, c.in_left(), c.out,
                                             c.out_left(), tags)
                    : icv::bulk::run(LittleEndian, c.in, c.in_left(), c.out, c.out_left(),
                                     icv::bulk::NO_STOP, icv::bulk::NO_STOP);
      c.in += p.in_bytes;
      c.out += p.out_bytes;
      if (c.in == c.in_end) break;
    }
    bulk_tried = false;
    if (!take_one<LittleEndian>(c)) return false;
  }
  return true;
}

// The whole conversion call after its entry tests and the bulk path's
// first try.
std::size_t convert_call(ConversionState* state, char** inbuf, std::size_t* inbytesleft,
                         char** outbuf, std::size_t* outbytesleft, bool bulk_tried) noexcept {
  Call c = start_call(state, inbuf, inbytesleft, outbuf, outbytesleft);

  if (!state->bom_examined) {
    const std::size_t n = c.in_left();
    if (n == 0) {
      // Nothing to examine yet: an empty buffer is no incomplete character.
      return c.finish(inbuf, inbytesleft, outbuf, outbytesleft, 0);
    }
    if (n < UNIT) {
      // Too short to examine: an incomplete first character. With
      // substitution it becomes U+FFFD; the mark stays unexamined.
      if (dispatch<false>(c, icv::READ_INCOMPLETE, 0, 0) == Step::stop) {
        return c.finish(inbuf, inbytesleft, outbuf, outbytesleft,
                        icv::FAIL_COUNT);
      }
      return c.finish(inbuf, inbytesleft, outbuf, outbytesleft, c.count);
    }
    const std::uint32_t first = icv::bulk::load_char<false>(c.in);
    if (first == MARK_BIG) {
      c.in += UNIT;
      state->input_little_endian = 0;
    } else if (first == MARK_LITTLE) {
      c.in += UNIT;
      state->input_little_endian = 1;
    }
    state->bom_examined = 1;
  }

  const bool ok = state->input_little_endian ? convert<true>(c, bulk_tried)
                                            : convert<false>(c, bulk_tried);
  return c.finish(inbuf, inbytesleft, outbuf, outbytesleft,
                  ok ? c.count : icv::FAIL_COUNT);
}

}  // namespace

std::size_t general_call(ConversionState* state, char** inbuf,
                         std::size_t* inbytesleft, char** outbuf,
                         std::size_t* outbytesleft, bool bulk_tried) noexcept {
  if (state == nullptr) {
    errno = EBADF;
    return FAIL_COUNT;
  }
  if (inbuf == nullptr || *inbuf == nullptr) {
    state->bom_examined = 0;
    state->input_little_endian = 0;
    state->bom_written = 0;
    return 0;
  }
  return convert_call(state, inbuf, inbytesleft, outbuf, outbytesleft,
                      bulk_tried);
}

std::size_t restore_call(ConversionState* state, char** inbuf,
                         std::size_t* inbytesleft, char** outbuf,
                         std::size_t* outbytesleft) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
  auto* out = reinterpret_cast<unsigned char*>(*outbuf);
  const std::size_t in_len = *inbytesleft;
  const std::size_t out_len = *outbytesleft;
  const bulk::Progress p =
      bulk::restore_run(state->input_little_endian != 0, in, in_len, out, out_len,
                        bulk::tags_for(state->behaviour));
  *inbuf += p.in_bytes;
  *inbytesleft = in_len - p.in_bytes;
  *outbuf += p.out_bytes;
  *outbytesleft = out_len - p.out_bytes;
  if (p.in_bytes == in_len) return 0;
  return general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, true);
}

std::size_t call_scalar(ConversionState* state, char** inbuf,
                        std::size_t* inbytesleft, char** outbuf,
                        std::size_t* outbytesleft) noexcept {
  return call_front<&lead_scalar<false>, &rest_none, &bulk::scalar<false>,
                    &lead_scalar<true>, &rest_none, &bulk::scalar<true>, nullptr, nullptr,
                    SIZE_MAX, SIZE_MAX>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv

extern "C" {

ICV_EXPORT ConversionState* _icv_open_attr(std::int32_t behaviour,
                                           void* /*reserved*/) {
  auto* state =
      static_cast<ConversionState*>(std::calloc(1, sizeof(ConversionState)));
  if (state == nullptr) {
    errno = ENOMEM;
    return icv::open_failed();
  }
  state->behaviour = behaviour;
  state->input_little_endian = 0;
  return state;
}

ICV_EXPORT std::int32_t _icv_iconvctl(ConversionState* state,
                                      std::int32_t request, void* arg) {
  if (state == nullptr) {
    errno = EBADF;
    return -1;
  }
  return _icv_flag_action(&state->behaviour, request,
                          static_cast<std::int32_t*>(arg),
                          icv::MODULE_CAPABILITY);
}

ICV_EXPORT std::size_t _icv_iconvstr(char* inarray, std::size_t* inlen,
                                     char* outarray, std::size_t* outlen,
                                     std::int32_t flags) {
  return _icv_ciconvstr(inarray, inlen, outarray, outlen, flags,
                        icv::INPUT_UNIT);
}

}  // extern "C"
