// SPDX-License-Identifier: MIT
// Support that every module of the framework carries: opening with the
// default behaviour, closing, the control-request logic, the hex restore
// helpers and the one-shot string conversion. It reaches the converter only
// through the exported entry points.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "simd/call_front.h"
#include "icv_module.h"

using icv::ConversionState;

namespace {

// A hexadecimal digit is judged on the whole character value: a wide
// character whose low byte happens to be a digit is not one.
inline bool hex_digit(std::uint32_t c) noexcept {
  return c < 0x80u && std::isxdigit(static_cast<int>(c)) != 0;
}

inline unsigned hex_value(std::uint32_t d) noexcept {
  if (d >= 'a') return d - 0x57u;
  if (d >= 'A') return d - 0x37u;
  return d - 0x30u;
}

// Reads one digit character for the wide restore: the digit, or false when
// the character cannot be one (illegal, or two units). *error is set when
// the reader failed.
bool read_digit(icv::ucs_reader reader, std::int32_t little_endian,
                char* cursor, std::size_t available, std::uint32_t* digit,
                bool* error) noexcept {
  std::uint32_t unit1 = 0;
  std::uint32_t unit2 = 0;
  const int r = reader(little_endian, &cursor,
                       static_cast<std::ptrdiff_t>(available), &unit1, &unit2);
  if (r == icv::READ_INCOMPLETE) {
    *error = true;
    return false;
  }
  if (r == icv::READ_ILLEGAL || unit2 != 0) return false;
  *digit = unit1;
  return true;
}

// Finds the length of the input up to its first NUL character of `unit`
// bytes, examining only whole, aligned characters.
std::size_t terminated_length(const char* in, std::size_t len,
                              std::size_t unit) noexcept {
  if (unit == 1) {
    const void* nul = std::memchr(in, 0, len);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - in)
               : len;
  }
  static constexpr char ZEROS[4] = {0, 0, 0, 0};
  if (unit > len) return len;
  for (std::size_t k = 0; k <= len - unit; k += unit) {
    if (std::memcmp(in + k, ZEROS, unit) == 0) return k;
  }
  return len;
}

}  // namespace

extern "C" {

const std::int32_t _lib_version = icv::LIB_VERSION;

ICV_EXPORT ConversionState* _icv_open(void) {
  return _icv_open_attr(0, nullptr);
}

ICV_EXPORT void _icv_close(ConversionState* state) {
  if (state == nullptr) {
    errno = EBADF;
    return;
  }
  std::free(state);
}

ICV_EXPORT std::int32_t _icv_flag_action(std::int32_t* behaviour,
                                         std::int32_t request,
                                         std::int32_t* arg,
                                         std::int32_t capability) {
  if (behaviour == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (arg == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const std::int32_t value = *arg;
  std::int32_t word = *behaviour;
  std::int32_t answer = value;
  constexpr std::int32_t DROP_BOTH = icv::DROP_ILLEGAL | icv::DROP_NONIDENTICAL;
  const bool no_gated = (capability & icv::CAP_NO_GATED_MODE) != 0;

  // Compared unsigned, so that every negative request is out of range.
  const auto req = static_cast<std::uint32_t>(request);
  if (req - 1u >= static_cast<std::uint32_t>(icv::CTL_LAST)) {
    errno = EINVAL;
    return -1;
  }
  switch (request) {
    case icv::CTL_GET_BEHAVIOUR:
      answer = word;
      break;
    case icv::CTL_GET_DROP_BOTH:
      answer = (word & DROP_BOTH) == DROP_BOTH ? 1 : 0;
      break;
    case icv::CTL_GET_GATED:
      answer = (word & icv::GATED_MODE) != 0 ? 1 : 0;
      break;
    case icv::CTL_SET_BEHAVIOUR:
      if ((value & icv::GATED_MODE) != 0 && no_gated) {
        errno = ENOTSUP;
        return -1;
      }
      word = value;
      break;
    case icv::CTL_SET_DROP_BOTH:
      word = value != 0 ? (word | DROP_BOTH) : (word & ~DROP_BOTH);
      break;
    case icv::CTL_SET_GATED:
      if (no_gated) {
        errno = ENOTSUP;
        return -1;
      }
      word = value != 0 ? (word | icv::GATED_MODE) : (word & ~icv::GATED_MODE);
      break;
    default:  // CTL_PROBE
      answer = (capability & icv::CAP_PROBE_ZERO) != 0 ? 0 : 1;
      break;
  }
  *behaviour = word;
  *arg = answer;
  return 0;
}

ICV_EXPORT std::int32_t _icv_restore_hex(char** in, std::size_t inleft,
                                         char** out, std::size_t outleft) {
  if (inleft < icv::HEX_ESCAPE_CHARS) return icv::RESTORE_NONE;
  if (outleft == 0) {
    errno = E2BIG;
    return icv::RESTORE_ERROR;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(*in);
  const std::uint32_t high = p[icv::HEX_TAG_CHARS];
  const std::uint32_t low = p[icv::HEX_TAG_CHARS + 1];
  if (!hex_digit(high) || !hex_digit(low)) return icv::RESTORE_NONE;
  **out = static_cast<char>(hex_value(high) * 16u + hex_value(low));
  *out += 1;
  *in += icv::HEX_ESCAPE_CHARS;
  return icv::RESTORE_DONE;
}

ICV_EXPORT std::int32_t _icv_ucs_restore_hex(icv::ucs_reader reader, char** in,
                                             std::size_t inleft, char** out,
                                             std::size_t outleft,
                                             std::int32_t unit,
                                             std::int32_t little_endian) {
  if (unit <= 0) return icv::RESTORE_NONE;
  const auto u = static_cast<std::size_t>(unit);
  if (inleft / icv::HEX_ESCAPE_CHARS < u) return icv::RESTORE_NONE;
  if (outleft == 0) {
    errno = E2BIG;
    return icv::RESTORE_ERROR;
  }
  char* cursor = *in + icv::HEX_TAG_CHARS * u;
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  bool error = false;
  if (!read_digit(reader, little_endian, cursor, inleft - icv::HEX_TAG_CHARS * u,
                  &high, &error)) {
    return error ? icv::RESTORE_ERROR : icv::RESTORE_NONE;
  }
  cursor += u;
  if (!read_digit(reader, little_endian, cursor,
                  inleft - (icv::HEX_TAG_CHARS + 1) * u, &low, &error)) {
    return error ? icv::RESTORE_ERROR : icv::RESTORE_NONE;
  }
  cursor += u;
  if (!hex_digit(high) || !hex_digit(low)) return icv::RESTORE_NONE;
  **out = static_cast<char>(hex_value(high) * 16u + hex_value(low));
  *out += 1;
  *in = cursor;
  return icv::RESTORE_DONE;
}

ICV_EXPORT std::size_t _icv_ciconvstr(char* inarray, std::size_t* inlen,
                                      char* outarray, std::size_t* outlen,
                                      std::int32_t flags, std::int32_t unit) {
  // A unit of 0 would never advance the terminator search.
  if (unit < 1 || unit > icv::INPUT_UNIT) {
    errno = EINVAL;
    return icv::FAIL_COUNT;
  }
  const std::size_t length = *inlen;
  std::size_t n = length;
  if ((flags & icv::NUL_IS_DATA) == 0 && inarray != nullptr) {
    n = terminated_length(inarray, length, static_cast<std::size_t>(unit));
  }

  ConversionState* state = _icv_open_attr(flags & icv::STRING_FLAGS, nullptr);
  if (state == icv::open_failed()) return icv::FAIL_COUNT;

  char* in = inarray;
  std::size_t left = n;
  char* out = outarray;
  std::size_t result = icv::iconv_call(state, &in, &left, &out, outlen);
  if (result != icv::FAIL_COUNT) {
    if (icv::iconv_call(state, nullptr, &left, &out, outlen) == icv::FAIL_COUNT) {
      result = icv::FAIL_COUNT;
    }
  } else if (errno == EILSEQ) {
    icv::iconv_call(state, nullptr, &left, &out, outlen);
    errno = EILSEQ;
  }
  const int saved = errno;
  _icv_close(state);
  errno = saved;
  *inlen = length - (n - left);
  return result;
}

}  // extern "C"
