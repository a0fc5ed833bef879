// SPDX-License-Identifier: MIT
// The hex restore helpers on their own: the byte-oriented one, and the wide
// one driven through readers of the contract that the converter's own
// reader follows.
#include <gtest/gtest.h>

#include <cstring>

#include "module_under_test.h"

namespace icv::test {
namespace {

// Calls the two restore helpers directly, without a stream, and checks the status, the cursors and
// the restored byte. On success the input cursor moves past six characters and the output cursor
// past one byte; on any other status both must stay where they were. The byte helper reads its
// digits itself, while the wide one gets characters through a reader callback, so the readers here
// supply UCS-4 in either byte order, UTF-16, and a forced failure.
struct ByteRestoreCase {
  const char* name;
  const char* input;  // raw bytes
  // Passed to the helper as it stands, apart from the length of the input, so a row can offer five
  // bytes of a complete escape.
  std::size_t inleft;
  std::size_t outleft;
  std::int32_t result;
  // Compared only when the result is RESTORE_ERROR.
  int error;
  int byte;  // the restored byte, or -1
};

class ByteRestore : public ::testing::TestWithParam<ByteRestoreCase> {};

TEST_P(ByteRestore, MatchesTable) {
  const ByteRestoreCase& c = GetParam();
  char in[8] = {};
  // The terminating NUL is not copied, and a row's input must fit the 8 bytes of the buffer.
  std::memcpy(in, c.input, std::strlen(c.input));
  // No row restores 0x55, so finding it afterwards shows that the helper wrote nothing.
  char out[2] = {0x55, 0x55};
  char* inp = in;
  char* outp = out;
  errno = 0;
  EXPECT_EQ(module().restore_hex(&inp, c.inleft, &outp, c.outleft), c.result);
  if (c.result == RESTORE_ERROR) {
    EXPECT_EQ(errno, c.error);
  }
  if (c.result == RESTORE_DONE) {
    EXPECT_EQ(inp, in + 6);
    EXPECT_EQ(outp, out + 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.byte);
  } else {
    EXPECT_EQ(inp, in);
    EXPECT_EQ(outp, out);
    EXPECT_EQ(out[0], 0x55);
  }
}

// The helper leaves the tag to its caller: "wxyz41" restores 0x41. 0xC1 is 'A' with the top bit
// set, so it catches a digit test that ignores that bit; its literal is split because \xC11 would
// be read as one escape.
const ByteRestoreCase kByteRestores[] = {
    {"restores", "IL--4f", 6, 1, RESTORE_DONE, 0, 0x4F},
    {"upper-case", "IL--FF", 6, 1, RESTORE_DONE, 0, 0xFF},
    {"tag not looked at", "wxyz41", 6, 1, RESTORE_DONE, 0, 0x41},
    {"five bytes", "IL--4f", 5, 1, RESTORE_NONE, 0, -1},
    {"no room", "IL--4f", 6, 0, RESTORE_ERROR, E2BIG, -1},
    {"not a digit", "IL--4g", 6, 1, RESTORE_NONE, 0, -1},
    {"high byte no digit", "IL--\xC1" "1", 6, 1, RESTORE_NONE, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, ByteRestore, ::testing::ValuesIn(kByteRestores),
                         NameOf());

// A UCS-4 reader following the reader contract, for either byte order.
int ucs4_reader(std::int32_t little_endian, char* const* cursor,
                std::ptrdiff_t available, std::uint32_t* unit1,
                std::uint32_t* unit2) {
  *unit1 = 0;
  *unit2 = 0;
  if (available < 4) {
    errno = EINVAL;
    return READ_INCOMPLETE;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  std::uint32_t v = 0;
  // Builds the value from its most significant byte down: little-endian 49 00 00 00 is read from
  // p[3] to p[0] and gives 0x49.
  for (int i = 0; i < 4; ++i) v = v << 8 | p[little_endian ? 3 - i : i];
  // The unsigned subtraction wraps for values below 0xD800, so one comparison covers D800 to DFFF.
  if (v - 0xD800u < 0x800u || v > 0x7FFFFFFFu) {
    *unit1 = v;
    return READ_ILLEGAL;
  }
  if (v > 0x10FFFFu) {
    *unit1 = 0xFFFD;
    return READ_NONIDENTICAL;
  }
  // U+10041 becomes D800 and DC41; the digit must not be taken from the low byte 0x41, which is
  // 'A'.
  if (v > 0xFFFFu) {
    *unit1 = 0xD800u + ((v - 0x10000u) >> 10);
    *unit2 = 0xDC00u + ((v - 0x10000u) & 0x3FFu);
    return READ_IDENTICAL;
  }
  *unit1 = v;
  return READ_IDENTICAL;
}

// A UTF-16 big-endian reader: one unit per two bytes.
int utf16_reader(std::int32_t, char* const* cursor, std::ptrdiff_t available,
                 std::uint32_t* unit1, std::uint32_t* unit2) {
  *unit2 = 0;
  if (available < 2) {
    *unit1 = 0;
    errno = EINVAL;
    return READ_INCOMPLETE;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  *unit1 = std::uint32_t{p[0]} << 8 | p[1];
  return READ_IDENTICAL;
}

// Fails however many bytes are available, so EINVAL in its row can only have come through from the
// reader.
int failing_reader(std::int32_t, char* const*, std::ptrdiff_t,
                   std::uint32_t* unit1, std::uint32_t* unit2) {
  *unit1 = 0;
  *unit2 = 0;
  errno = EINVAL;
  return READ_INCOMPLETE;
}

struct WideRestoreCase {
  const char* name;
  ucs_reader reader;
  // Bytes per character, 4 for UCS-4 and 2 for UTF-16; it must suit the reader and the notation of
  // the input.
  std::int32_t unit;
  std::int32_t little_endian;
  const char* input;  // hex() notation
  std::size_t inleft;
  std::size_t outleft;
  std::int32_t result;
  int error;
  int byte;
};

class WideRestore : public ::testing::TestWithParam<WideRestoreCase> {};

TEST_P(WideRestore, MatchesTable) {
  const WideRestoreCase& c = GetParam();
  Bytes in = hex(c.input);
  // Zero bytes pad the buffer beyond the 24 that the longest escape takes; the helper is still
  // told only inleft.
  in.resize(std::max<std::size_t>(in.size(), 32));
  char out[2] = {0x55, 0x55};
  char* inp = reinterpret_cast<char*>(in.data());
  char* outp = out;
  errno = 0;
  EXPECT_EQ(module().ucs_restore_hex(c.reader, &inp, c.inleft, &outp, c.outleft,
                                     c.unit, c.little_endian),
            c.result);
  if (c.result == RESTORE_ERROR) {
    EXPECT_EQ(errno, c.error);
  }
  if (c.result == RESTORE_DONE) {
    // Six characters are 24 bytes with unit 4 and 12 with unit 2.
    EXPECT_EQ(inp, reinterpret_cast<char*>(in.data()) + 6 * c.unit);
    EXPECT_EQ(outp, out + 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.byte);
  } else {
    EXPECT_EQ(inp, reinterpret_cast<char*>(in.data()));
    EXPECT_EQ(outp, out);
  }
}

// With 23 bytes the answer is RESTORE_NONE, not the error an incomplete read causes, so the length
// has to be judged before the last digit is read. The wide rows use characters whose low byte
// alone would pass as a digit: 0141 ends in 'A', 0130 in '0'.
const WideRestoreCase kWideRestores[] = {
    {"restores", ucs4_reader, 4, 0, "'IL--7e'", 24, 1, RESTORE_DONE, 0, 0x7E},
    {"little-endian", ucs4_reader, 4, 1, "49000000 4C000000 2D000000 2D000000 41000000 30000000", 24, 1, RESTORE_DONE, 0, 0xA0},
    {"tag not looked at", ucs4_reader, 4, 0, "'????0F'", 24, 1, RESTORE_DONE, 0, 0x0F},
    {"23 bytes", ucs4_reader, 4, 0, "'IL--7e'", 23, 1, RESTORE_NONE, 0, -1},
    {"no room", ucs4_reader, 4, 0, "'IL--7e'", 24, 0, RESTORE_ERROR, E2BIG, -1},
    {"not a digit", ucs4_reader, 4, 0, "'IL--7g'", 24, 1, RESTORE_NONE, 0, -1},
    {"wide character with digit low byte", ucs4_reader, 4, 0, "'IL--' 00000141 '1'", 24, 1, RESTORE_NONE, 0, -1},
    {"wide second digit", ucs4_reader, 4, 0, "'IL--1' 00000130", 24, 1, RESTORE_NONE, 0, -1},
    {"two-unit digit", ucs4_reader, 4, 0, "'IL--' 00010041 '1'", 24, 1, RESTORE_NONE, 0, -1},
    {"illegal digit", ucs4_reader, 4, 0, "'IL--' 0000D841 '1'", 24, 1, RESTORE_NONE, 0, -1},
    {"out-of-range digit", ucs4_reader, 4, 0, "'IL--' 00110041 '1'", 24, 1, RESTORE_NONE, 0, -1},
    {"unit 2", utf16_reader, 2, 0, "\"IL--c3\"", 12, 1, RESTORE_DONE, 0, 0xC3},
    {"unit 2 wide digit", utf16_reader, 2, 0, "\"IL--\" 0141 \"1\"", 12, 1, RESTORE_NONE, 0, -1},
    {"reader failure passed on", failing_reader, 4, 0, "'IL--7e'", 24, 1, RESTORE_ERROR, EINVAL, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, WideRestore, ::testing::ValuesIn(kWideRestores),
                         NameOf());

}  // namespace
}  // namespace icv::test
