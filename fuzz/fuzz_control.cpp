// SPDX-License-Identifier: MIT
// Fuzz target: the control requests, the two hex restore helpers and the
// one-shot string conversion, with fuzzer-chosen arguments, null pointers
// and sizes included.
//
// Input layout: one selector byte (low two bits pick the entry point, the
// others pick null pointers and argument shapes), then that entry point's
// arguments, then the bytes it works on.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "icv_module.h"

// The converter's reader; hidden in the shared object, but linked in here.
int _ucs_getc(std::int32_t little_endian, char* const* cursor,
              std::ptrdiff_t available, std::uint32_t* unit1,
              std::uint32_t* unit2);

namespace {

using icv::fuzz::Block;
using icv::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

// Fills output blocks before a conversion, so any byte past the reported output that no longer
// holds it shows a stray write.
constexpr std::uint8_t CANARY = 0xA5;

bool is_hex(std::uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Valid only for characters that pass is_hex. The ranges are tested from the highest down, since
// 'a' > 'A' > '0': 'f' gives 0x66 - 0x61 + 10 = 15.
unsigned hex_value(std::uint32_t c) {
  if (c >= 'a') return c - 'a' + 10;
  if (c >= 'A') return c - 'A' + 10;
  return c - '0';
}

void check_flag_action(icv::fuzz::Reader& r, std::uint8_t sel) {
  const auto word_in = static_cast<std::int32_t>(r.word());
  // Bit 0x10 selects a full 32-bit request. Otherwise a signed byte keeps it within -128..127,
  // close to the valid range that starts at 1.
  const std::int32_t request = (sel & 0x10) != 0
                                   ? static_cast<std::int32_t>(r.word())
                                   : static_cast<std::int8_t>(r.byte());
  const auto arg_in = static_cast<std::int32_t>(r.word());
  const auto capability = static_cast<std::int32_t>(r.word());
  const bool null_word = (sel & 0x20) != 0;
  const bool null_arg = (sel & 0x40) != 0;

  std::int32_t word = word_in;
  std::int32_t arg = arg_in;
  errno = 0;
  const std::int32_t rc = _icv_flag_action(null_word ? nullptr : &word, request,
                                           null_arg ? nullptr : &arg, capability);
  // Saved at once, because later calls may overwrite errno.
  const int err = errno;
  require(rc == 0 || rc == -1, "result neither 0 nor -1");
  const bool in_range = request >= 1 && request <= icv::CTL_LAST;
  // The rule runs one way only: a request in range with both pointers given may still fail.
  if (null_word || null_arg || !in_range) require(rc == -1, "bad call succeeded");
  if (rc == -1) {
    require(word == word_in && arg == arg_in, "failed request changed something");
    require(err == EBADF || err == EINVAL || err == ENOTSUP, "unexpected errno");
    // A null word takes precedence over the other errors: even with a null argument or an
    // out-of-range request as well, errno must be EBADF.
    if (null_word) require(err == EBADF, "null behaviour not EBADF");
  } else {
    const bool setting = request == icv::CTL_SET_BEHAVIOUR ||
                         request == icv::CTL_SET_DROP_BOTH ||
                         request == icv::CTL_SET_GATED;
    // A successful request may change just one of the two locals: the word when setting, the
    // argument when reading.
    if (setting) {
      require(arg == arg_in, "setting request changed its argument");
    } else {
      require(word == word_in, "reading request changed the word");
    }
    switch (request) {
      case icv::CTL_GET_BEHAVIOUR:
        require(arg == word_in, "GET_BEHAVIOUR answer");
        break;
      case icv::CTL_GET_DROP_BOTH:
      case icv::CTL_GET_GATED:
      case icv::CTL_PROBE:
        require(arg == 0 || arg == 1, "yes/no answer not 0 or 1");
        break;
      case icv::CTL_SET_BEHAVIOUR:
        require(word == arg_in, "SET_BEHAVIOUR did not store the word");
        break;
      case icv::CTL_SET_DROP_BOTH:
        // The XOR leaves the bits that changed, and the mask removes the two that may change. A
        // word going from 5 to 7 leaves 2, which must then be one of these flags.
        require(((word ^ word_in) & ~(icv::DROP_ILLEGAL | icv::DROP_NONIDENTICAL)) == 0,
                "SET_DROP_BOTH touched other bits");
        break;
      default:
        require(((word ^ word_in) & ~icv::GATED_MODE) == 0, "SET_GATED touched other bits");
        break;
    }
  }

  // A stream's control entry point is the same logic with this module's
  // capability word.
  if (null_word || null_arg) return;
  // The stream starts from the same word as word2 below, so the two can be compared after the
  // request.
  icv::ConversionState* s = _icv_open_attr(word_in, nullptr);
  require(s != icv::open_failed(), "open failed");
  std::int32_t word2 = word_in;
  std::int32_t arg2 = arg_in;
  // Fresh copies are needed because the first call ran with the fuzzer's capability and may have
  // changed word and arg.
  const std::int32_t rc2 = _icv_flag_action(&word2, request, &arg2, icv::MODULE_CAPABILITY);
  std::int32_t arg3 = arg_in;
  const std::int32_t rc3 = _icv_iconvctl(s, request, &arg3);
  require(rc3 == rc2 && arg3 == arg2 && s->behaviour == word2,
          "iconvctl differs from flag_action with the module's capability");
  _icv_close(s);
}

void check_restore_hex(icv::fuzz::Reader& r) {
  // Gives 0, 1 or 2: no room, exactly the one byte a restore writes, or one byte to spare.
  const std::size_t outleft = r.byte() % 3;
  const Bytes bytes = r.rest();
  Block in(bytes.data(), bytes.size());
  Block out(outleft);
  char* ip = in.chars();
  char* op = out.chars();
  errno = 0;
  const std::int32_t rc = _icv_restore_hex(&ip, in.size, &op, outleft);
  if (rc == icv::RESTORE_DONE) {
    // The size test comes first so that indexes 4 and 5, the two digits of a six-byte escape, are
    // read only when they exist.
    require(in.size >= 6 && is_hex(in.data[4]) && is_hex(in.data[5]), "restored a non-escape");
    require(ip == in.chars() + 6 && op == out.chars() + 1, "restore moved wrongly");
    // Digits '4' and '1' must give 4 * 16 + 1 = 0x41.
    require(out.data[0] == hex_value(in.data[4]) * 16 + hex_value(in.data[5]),
            "restored the wrong byte");
    return;
  }
  require(ip == in.chars() && op == out.chars(), "unsuccessful restore moved");
  if (rc == icv::RESTORE_ERROR) {
    require(errno == E2BIG && outleft == 0 && in.size >= 6, "unexpected restore error");
  } else {
    require(rc == icv::RESTORE_NONE, "restore result out of range");
    // The first four bytes are left out on purpose of this condition: six bytes ending in two hex
    // digits must be restored whatever precedes them.
    require(in.size < 6 || !is_hex(in.data[4]) || !is_hex(in.data[5]),
            "escape not restored");
  }
}

// A reader for any unit size that checks that every call stays inside the
// input block: the cursor in it and `available` reaching exactly its end.
struct ReaderBounds {
  const char* begin;
  const char* end;
  // Bytes per character, or 0 when the requested unit was not positive.
  std::size_t unit;
};
// Global because the reader's signature has no context argument. It must be set before each call
// that uses checking_reader.
ReaderBounds g_bounds;

int checking_reader(std::int32_t little_endian, char* const* cursor,
                    std::ptrdiff_t available, std::uint32_t* unit1,
                    std::uint32_t* unit2) {
  require(*cursor >= g_bounds.begin && *cursor <= g_bounds.end, "reader cursor outside input");
  require(available == g_bounds.end - *cursor, "reader told a wrong byte count");
  // At most four bytes fit the 32-bit value, so a larger unit is judged by its first four. Unit 0
  // reads nothing and yields character 0.
  const std::size_t width = g_bounds.unit < 4 ? g_bounds.unit : 4;
  *unit1 = 0;
  *unit2 = 0;
  if (available < static_cast<std::ptrdiff_t>(width)) {
    errno = EINVAL;
    return icv::READ_INCOMPLETE;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Takes the most significant byte first in either order. Little-endian 41 00 00 00 is read at
    // indexes 3, 2, 1, 0 and gives 0x41.
    const std::size_t k = little_endian ? width - 1 - i : i;
    v = v << 8 | p[k];
  }
  if (v >= 0xD800 && v <= 0xDFFF) {
    *unit1 = v;
    return icv::READ_ILLEGAL;
  }
  // Characters above 0xFFFF all report the same fixed pair, not their own surrogates.
  if (v >= 0x10000) {
    *unit1 = 0xD800;
    *unit2 = 0xDC00;
    return icv::READ_IDENTICAL;
  }
  *unit1 = v;
  return icv::READ_IDENTICAL;
}

void check_ucs_restore_hex(icv::fuzz::Reader& r, std::uint8_t sel) {
  // The converter's reader is used with unit 4 only, where the restored byte can be checked. With
  // checking_reader the unit may be anything, zero and negatives included, and only results, moves
  // and bounds are checked.
  const bool own_reader = (sel & 0x10) != 0;
  // Small units, and whole words whose multiples overflow 32 bits.
  const std::int32_t unit = own_reader              ? 4
                            : (sel & 0x40) != 0 ? static_cast<std::int32_t>(r.word())
                                                : static_cast<std::int8_t>(r.byte());
  const std::int32_t little_endian = (sel & 0x20) != 0 ? 1 : 0;
  const std::size_t outleft = r.byte() % 3;
  const Bytes bytes = r.rest();
  Block in(bytes.data(), bytes.size());
  Block out(outleft);
  // A negative unit becomes 0 here, since converting it to size_t would give a huge width.
  g_bounds = {in.chars(), in.chars() + in.size, unit > 0 ? static_cast<std::size_t>(unit) : 0};
  char* ip = in.chars();
  char* op = out.chars();
  errno = 0;
  const std::int32_t rc =
      _icv_ucs_restore_hex(own_reader ? _ucs_getc : checking_reader, &ip, in.size,
                           &op, outleft, unit, little_endian);
  if (rc == icv::RESTORE_DONE) {
    require(unit > 0, "restored with a unit below 1");
    const auto u = static_cast<std::size_t>(unit);
    // The product is taken in size_t: with a 64-bit size_t, unit 0x7FFFFFFF needs 12884901882
    // bytes, a figure that 32 bits would wrap.
    require(in.size >= 6 * u, "restored from too little input");
    require(ip == in.chars() + 6 * u && op == out.chars() + 1, "restore moved wrongly");
    if (own_reader) {
      auto digit = [&](std::size_t at) {
        const unsigned char* p = in.data + at;
        return little_endian ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                             : icv::fuzz::load_be(p);
      };
      // The digits are the fifth and sixth characters, at 4 * 4 = 16 and 5 * 4 = 20 bytes.
      const std::uint32_t h = digit(16);
      const std::uint32_t l = digit(20);
      require(is_hex(h) && is_hex(l), "restored from non-digits");
      require(out.data[0] == hex_value(h) * 16 + hex_value(l), "restored the wrong byte");
    }
    return;
  }
  require(ip == in.chars() && op == out.chars(), "unsuccessful restore moved");
  require(rc == icv::RESTORE_NONE || rc == icv::RESTORE_ERROR, "restore result out of range");
  if (rc == icv::RESTORE_ERROR) {
    require(errno == E2BIG || errno == EINVAL, "unexpected restore errno");
  }
}

// The terminated length as the one-shot conversion must find it for whole
// four-byte characters.
std::size_t terminated(const Bytes& b) {
  // Steps by whole characters, so zeros straddling two of them do not end the string: 00 00 01 00
  // 00 00 00 41 has no terminator. One to three trailing bytes still count in the returned length.
  for (std::size_t k = 0; k + 4 <= b.size(); k += 4) {
    if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 0 && b[k + 3] == 0) return k;
  }
  return b.size();
}

void check_iconvstr(icv::fuzz::Reader& r, std::uint8_t sel) {
  const auto flags = static_cast<std::int32_t>(r.word());
  const bool generic = (sel & 0x10) != 0;
  const std::int32_t unit = generic ? static_cast<std::int8_t>(r.byte()) : 4;
  const std::size_t room = r.byte() * 2u + r.byte() % 2u;
  const Bytes bytes = r.rest();
  Block in(bytes.data(), bytes.size());
  Block out(room);
  std::memset(out.data, CANARY, room);
  std::size_t inlen = in.size;
  std::size_t outlen = room;
  errno = 0;
  const std::size_t result =
      generic ? _icv_ciconvstr(in.chars(), &inlen, out.chars(), &outlen, flags, unit)
              : _icv_iconvstr(in.chars(), &inlen, out.chars(), &outlen, flags);
  const int err = errno;
  // Both lengths go in as sizes and come back as what is left. This must hold before the
  // subtraction below, which would otherwise wrap.
  require(inlen <= in.size && outlen <= room, "lengths grew");
  const std::size_t written = room - outlen;
  for (std::size_t i = written; i < room; ++i) {
    require(out.data[i] == CANARY, "byte written past the reported output");
  }
  if (unit < 1 || unit > 4) {
    require(result == icv::FAIL_COUNT && err == EINVAL, "bad unit accepted");
    require(inlen == in.size && outlen == room, "bad unit changed the lengths");
    return;
  }
  // Units 1 to 3 stop here, because the stream used for comparison reads four-byte characters.
  if (unit != 4) return;

  // The same conversion through a stream of our own.
  const std::size_t n = (flags & icv::NUL_IS_DATA) != 0 ? bytes.size() : terminated(bytes);
  icv::ConversionState* s = _icv_open_attr(flags & icv::STRING_FLAGS, nullptr);
  require(s != icv::open_failed(), "open failed");
  Block out2(room);
  std::memset(out2.data, CANARY, room);
  char* ip = in.chars();
  std::size_t il = n;
  char* op = out2.chars();
  std::size_t ol = room;
  errno = 0;
  const std::size_t result2 = _icv_iconv(s, &ip, &il, &op, &ol);
  // Read before the close, which may change errno.
  const int err2 = errno;
  _icv_close(s);
  require(result == result2, "one-shot result differs from the stream's");
  if (result == icv::FAIL_COUNT) require(err == err2, "one-shot errno differs");
  // A terminator and what follows it count as left over. With 12 bytes, a terminator at 8 and all
  // text converted, inlen must be 12 - (8 - 0) = 4.
  require(inlen == in.size - (n - il), "one-shot length left differs");
  require(outlen == ol, "one-shot room left differs");
  // Compares the whole room, so the untouched canary tails must match too.
  require(std::memcmp(out.data, out2.data, room) == 0, "one-shot output differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icv::fuzz::Reader r{data, size};
  const std::uint8_t sel = r.byte();
  // Value 3 takes the default branch. The higher bits mean something different to each check: 0x32
  // runs the UCS restore with the converter's own reader in little-endian order.
  switch (sel & 3) {
    case 0:
      check_flag_action(r, sel);
      break;
    case 1:
      check_restore_hex(r);
      break;
    case 2:
      check_ucs_restore_hex(r, sel);
      break;
    default:
      check_iconvstr(r, sel);
      break;
  }
  return 0;
}
