// SPDX-License-Identifier: MIT
// The conversion module's one shared header: the per-stream record, every
// behaviour, capability and request constant, and the C entry points that a
// host resolves by name. The converter, the shared support code, the host,
// the tests and the glibc bridge all take their constants from here.
#ifndef ICV_MODULE_H
#define ICV_MODULE_H

#include <cstddef>
#include <cstdint>

#if defined(ICV_BUILDING_MODULE)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

namespace icv {

// Name of the module's shared object without its suffix: source encoding,
// a plus sign, target encoding.
inline constexpr char MODULE_NAME[] = "UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN";
inline constexpr char SOURCE_ENCODING[] = "UCS-4-BIG-ENDIAN";
inline constexpr char TARGET_ENCODING[] = "UTF-16-BIG-ENDIAN";
inline constexpr std::int32_t LIB_VERSION = 1;

// Behaviour word bits. Bits not named here are stored and carried unchanged.
inline constexpr std::int32_t NUL_IS_DATA = 0x0001;
inline constexpr std::int32_t SUBSTITUTE_BAD_INPUT = 0x0002;
inline constexpr std::int32_t DROP_ILLEGAL = 0x0100;
inline constexpr std::int32_t HEX_ILLEGAL = 0x0200;
inline constexpr std::int32_t UNHEX_ILLEGAL = 0x0400;
inline constexpr std::int32_t DROP_NONIDENTICAL = 0x0800;
inline constexpr std::int32_t HEX_NONIDENTICAL = 0x1000;
inline constexpr std::int32_t UNHEX_NONIDENTICAL = 0x2000;
inline constexpr std::int32_t GATED_MODE = 0x4000;
// The only bits that the one-shot string conversion passes on to its stream.
inline constexpr std::int32_t STRING_FLAGS = NUL_IS_DATA | SUBSTITUTE_BAD_INPUT;

// Capability word bits, and this module's own capability word.
inline constexpr std::int32_t CAP_PROBE_ZERO = 0x1;
inline constexpr std::int32_t CAP_NO_GATED_MODE = 0x2;
inline constexpr std::int32_t MODULE_CAPABILITY = CAP_NO_GATED_MODE;

// Control requests for _icv_iconvctl / _icv_flag_action.
inline constexpr std::int32_t CTL_GET_BEHAVIOUR = 1;
inline constexpr std::int32_t CTL_GET_DROP_BOTH = 2;
inline constexpr std::int32_t CTL_GET_GATED = 3;
inline constexpr std::int32_t CTL_SET_BEHAVIOUR = 4;
inline constexpr std::int32_t CTL_SET_DROP_BOTH = 5;
inline constexpr std::int32_t CTL_SET_GATED = 6;
inline constexpr std::int32_t CTL_PROBE = 7;
inline constexpr std::int32_t CTL_LAST = CTL_PROBE;

// Bytes per input character.
inline constexpr std::int32_t INPUT_UNIT = 4;
// The last character that UTF-16 carries, and the last UCS-4 value that is
// not illegal; between them lie the characters without an identical form.
inline constexpr std::uint32_t LAST_UTF16_CHAR = 0x10FFFF;
inline constexpr std::uint32_t LAST_UCS4_VALUE = 0x7FFFFFFF;
// The character a substitution writes.
inline constexpr std::uint32_t REPLACEMENT_CHAR = 0xFFFD;

// Results of a character reader.
inline constexpr int READ_IDENTICAL = 0;
inline constexpr int READ_NONIDENTICAL = 1;
inline constexpr int READ_INCOMPLETE = -1;
inline constexpr int READ_ILLEGAL = -2;

// Results of the hex restore helpers.
inline constexpr std::int32_t RESTORE_DONE = 1;
inline constexpr std::int32_t RESTORE_NONE = 0;
inline constexpr std::int32_t RESTORE_ERROR = -1;

// Failure values of the entry points.
inline constexpr std::size_t FAIL_COUNT = static_cast<std::size_t>(-1);

// Hex escapes: a four-character tag and two upper-case hex digits per byte.
inline constexpr std::size_t HEX_TAG_CHARS = 4;
inline constexpr std::size_t HEX_ESCAPE_CHARS = 6;
inline constexpr char HEX_TAG_ILLEGAL[] = "IL--";
inline constexpr char HEX_TAG_NONIDENTICAL[] = "NI--";
inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// One open stream. The behaviour word must stay the first field: the
// control requests treat the state's address as the word's address.
struct ConversionState {
  std::int32_t behaviour;
  std::uint32_t bom_examined;
  std::uint32_t input_little_endian;
  std::uint32_t bom_written;
};

// A character reader: looks at the character under *cursor without moving
// the cursor, stores one or two UTF-16 units (the second 0 when there is
// one) and returns one of the READ_* results.
using ucs_reader = int (*)(std::int32_t little_endian, char* const* cursor,
                           std::ptrdiff_t available, std::uint32_t* unit1,
                           std::uint32_t* unit2);

// The all-ones pointer that a failed open returns; never null.
inline ConversionState* open_failed() noexcept {
  return reinterpret_cast<ConversionState*>(~std::uintptr_t{0});
}

}  // namespace icv

extern "C" {

ICV_EXPORT extern const std::int32_t _lib_version;

ICV_EXPORT icv::ConversionState* _icv_open(void);
ICV_EXPORT icv::ConversionState* _icv_open_attr(std::int32_t behaviour,
                                                void* reserved);
ICV_EXPORT void _icv_close(icv::ConversionState* state);

ICV_EXPORT std::size_t _icv_iconv(icv::ConversionState* state, char** inbuf,
                                  std::size_t* inbytesleft, char** outbuf,
                                  std::size_t* outbytesleft);

ICV_EXPORT std::int32_t _icv_iconvctl(icv::ConversionState* state,
                                      std::int32_t request, void* arg);
ICV_EXPORT std::int32_t _icv_flag_action(std::int32_t* behaviour,
                                         std::int32_t request,
                                         std::int32_t* arg,
                                         std::int32_t capability);

ICV_EXPORT std::size_t _icv_iconvstr(char* inarray, std::size_t* inlen,
                                     char* outarray, std::size_t* outlen,
                                     std::int32_t flags);
ICV_EXPORT std::size_t _icv_ciconvstr(char* inarray, std::size_t* inlen,
                                      char* outarray, std::size_t* outlen,
                                      std::int32_t flags, std::int32_t unit);

ICV_EXPORT std::int32_t _icv_restore_hex(char** in, std::size_t inleft,
                                         char** out, std::size_t outleft);
ICV_EXPORT std::int32_t _icv_ucs_restore_hex(icv::ucs_reader reader, char** in,
                                             std::size_t inleft, char** out,
                                             std::size_t outleft,
                                             std::int32_t unit,
                                             std::int32_t little_endian);

}  // extern "C"

// Function-pointer types of the entry points, for hosts that resolve them
// with dlsym.
namespace icv {
using open_fn = decltype(&_icv_open);
using open_attr_fn = decltype(&_icv_open_attr);
using close_fn = decltype(&_icv_close);
using iconv_fn = decltype(&_icv_iconv);
using iconvctl_fn = decltype(&_icv_iconvctl);
using flag_action_fn = decltype(&_icv_flag_action);
using iconvstr_fn = decltype(&_icv_iconvstr);
using ciconvstr_fn = decltype(&_icv_ciconvstr);
using restore_hex_fn = decltype(&_icv_restore_hex);
using ucs_restore_hex_fn = decltype(&_icv_ucs_restore_hex);
}  // namespace icv

#endif  // ICV_MODULE_H
