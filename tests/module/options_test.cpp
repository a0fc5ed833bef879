// SPDX-License-Identifier: MIT
// The behaviour options inside the conversion call: drop, hex escapes and
// hex restore for both tags, their precedence, and their room rules.
#include <gtest/gtest.h>

#include "module_under_test.h"

namespace icv::test {
namespace {

// Checks how the behaviour word changes what one conversion call writes, counts and consumes, and
// what carries over to the next call. Table rows convert one input on a new stream, so a row that
// writes anything expects the FEFF mark first, and the inherited check compares bytes, result,
// errno, consumed input and remaining room. The separate tests below make several calls on one
// stream, because a single call cannot show a mark still owed, an escape cut in two or a behaviour
// word replaced midway.
class OptionCall : public CallTable {};

// The result column tells the two classes of bad character apart. A value above U+10FFFF counts 1
// even when it is dropped or written as escapes, while an illegal one counts 0 when dropped or
// escaped and 1 only when FFFD replaces it.
TEST_P(OptionCall, MatchesTable) { check(GetParam()); }

constexpr std::size_t F = FAIL_COUNT;
// Ample room for the rows that do not test room: the longest output here, the run with two
// restored bytes, takes 2 + 52 + 1 + 1 + 2 = 58 bytes.
constexpr std::size_t R = 256;
constexpr std::int32_t SUB = SUBSTITUTE_BAD_INPUT;

// An escaped character takes 4 input bytes x 6 characters x 2 bytes = 48 bytes, or 50 with the
// mark. Escapes are written whole or not at all: 49 bytes of room give E2BIG with not even the
// mark written, and in the 51-byte row the mark and 0041 leave 47, one too few. Restoring turns 24
// input bytes into one raw byte, so 3 bytes hold mark and result. When the digits turn out
// invalid, as in 'IL--4G', the mark stays written although nothing is consumed.
const CallCase kOptions[] = {
    // Illegal characters.
    {"drop illegal", DROP_ILLEGAL, "0000D800 00000041", R, "FEFF 0041", 0, 0, 8},
    {"drop illegal only writes no mark", DROP_ILLEGAL, "0000D800", R, "", 0, 0, 4},
    {"drop beats hex", DROP_ILLEGAL | HEX_ILLEGAL, "0000D800 00000041", R, "FEFF 0041", 0, 0, 8},
    {"hex illegal", HEX_ILLEGAL, "0000D800", R, "FEFF \"IL--00IL--00IL--D8IL--00\"", 0, 0, 4},
    {"hex beats substitute", HEX_ILLEGAL | SUB, "0000FFFF", R, "FEFF \"IL--00IL--00IL--FFIL--FF\"", 0, 0, 4},
    {"hex illegal top bit", HEX_ILLEGAL, "8000000A", R, "FEFF \"IL--80IL--00IL--00IL--0A\"", 0, 0, 4},
    {"hex illegal 49 bytes", HEX_ILLEGAL, "0000D800", 49, "", F, E2BIG, 0},
    {"hex illegal 50 bytes", HEX_ILLEGAL, "0000D800", 50, "FEFF \"IL--00IL--00IL--D8IL--00\"", 0, 0, 4},
    {"hex illegal after mark 47 bytes", HEX_ILLEGAL, "00000041 0000D800", 51, "FEFF 0041", F, E2BIG, 4},
    {"hex illegal little-endian", HEX_ILLEGAL, "FFFE0000 00D80000", R, "FEFF \"IL--00IL--D8IL--00IL--00\"", 0, 0, 8},
    {"substitute illegal", SUB, "0000DFFF 00000041", R, "FEFF FFFD 0041", 1, 0, 8},
    {"hex of other tag leaves illegal", HEX_NONIDENTICAL, "0000D800", R, "", F, EILSEQ, 0},
    // Characters above U+10FFFF.
    {"drop nonidentical", DROP_NONIDENTICAL, "00110000 00000041", R, "FEFF 0041", 1, 0, 8},
    {"drop nonidentical only", DROP_NONIDENTICAL, "00110000", R, "", 1, 0, 4},
    {"drop beats hex nonidentical", DROP_NONIDENTICAL | HEX_NONIDENTICAL, "00110000", R, "", 1, 0, 4},
    {"hex nonidentical", HEX_NONIDENTICAL, "00110000", R, "FEFF \"NI--00NI--11NI--00NI--00\"", 1, 0, 4},
    {"hex nonidentical little-endian", HEX_NONIDENTICAL, "FFFE0000 00001100", R, "FEFF \"NI--00NI--00NI--11NI--00\"", 1, 0, 8},
    {"hex nonidentical 49 bytes", HEX_NONIDENTICAL, "00110000", 49, "", F, E2BIG, 0},
    {"illegal options leave nonidentical", DROP_ILLEGAL | HEX_ILLEGAL | SUB, "7FFFFFFF", R, "FEFF FFFD", 1, 0, 4},
    // Hex restore.
    {"restore illegal tag", UNHEX_ILLEGAL, "'IL--41B'", R, "FEFF 41 0042", 0, 0, 28},
    {"restore lower-case digit", UNHEX_ILLEGAL, "'IL--4a'", R, "FEFF 4A", 0, 0, 24},
    {"restore needs hex digits", UNHEX_ILLEGAL, "'IL--4G'", R, "FEFF \"IL--4G\"", 0, 0, 24},
    {"restore needs six characters", UNHEX_ILLEGAL, "'IL--4'", R, "FEFF \"IL--4\"", 0, 0, 20},
    {"restore nonidentical tag", UNHEX_NONIDENTICAL, "'NI--41'", R, "FEFF 41", 0, 0, 24},
    {"illegal restore ignores NI tag", UNHEX_ILLEGAL, "'NI--41'", R, "FEFF \"NI--41\"", 0, 0, 24},
    {"nonidentical restore ignores IL tag", UNHEX_NONIDENTICAL, "'IL--41'", R, "FEFF \"IL--41\"", 0, 0, 24},
    {"restore little-endian", UNHEX_ILLEGAL, "FFFE0000 49000000 4C000000 2D000000 2D000000 37000000 65000000", R, "FEFF 7E", 0, 0, 28},
    {"restore second tag start", UNHEX_ILLEGAL, "'IIL--00'", R, "FEFF 0049 00", 0, 0, 28},
    {"restore after a run", UNHEX_ILLEGAL | UNHEX_NONIDENTICAL, "'abcdefghijklmnopqrstuvwxyzIL--41NI--42z'", R,
     "FEFF \"abcdefghijklmnopqrstuvwxyz\" 41 42 007A", 0, 0, 156},
    {"restore three bytes of room", UNHEX_ILLEGAL, "'IL--41'", 3, "FEFF 41", 0, 0, 24},
    {"restore two bytes of room", UNHEX_ILLEGAL, "'IL--41'", 2, "", F, E2BIG, 0},
    {"failed restore keeps the mark", UNHEX_ILLEGAL, "'IL--4G'", 3, "FEFF", F, E2BIG, 0},
    {"restore after mark one byte", UNHEX_ILLEGAL, "'a' 'IL--41'", 5, "FEFF 0061 41", 0, 0, 28},
    {"restore after mark no byte", UNHEX_ILLEGAL, "'a' 'IL--41'", 4, "FEFF 0061", F, E2BIG, 4},
    // A digit is judged on the whole character: U+0141 is no 'A'.
    {"wide digit is no digit", UNHEX_ILLEGAL, "'IL--' 00000141 '1'", R, "FEFF \"IL--\" 0141 0031", 0, 0, 24},
    {"supplementary digit is no digit", UNHEX_ILLEGAL, "'IL--' 00010041 '1'", R, "FEFF \"IL--\" D800 DC41 0031", 0, 0, 24},
    {"out-of-range digit is no digit", UNHEX_ILLEGAL, "'IL--' 00110041 '1'", R, "FEFF \"IL--\" FFFD 0031", 1, 0, 24},
    {"illegal digit stops later", UNHEX_ILLEGAL, "'IL--' 0000D800 '1'", R, "FEFF \"IL--\"", F, EILSEQ, 16},
};

// Row names become test names with each character that is not alphanumeric turned into '_', so
// they must still differ after that; GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Table, OptionCall, ::testing::ValuesIn(kOptions),
                         NameOf());

TEST(Options, DroppedOnlyStreamWritesNoMarkUntilRealOutput) {
  Stream s(DROP_ILLEGAL);
  // Read big-endian, 0000FFFE is an illegal character and not the little-endian mark, which is
  // FFFE0000, so both characters are dropped.
  EXPECT_EQ(s.convert(hex("0000D800 0000FFFE")).output.size(), 0u);
  EXPECT_EQ(s.state->bom_written, 0u);
  // The mark was still owed, so it comes out with the first character that is really written.
  EXPECT_EQ(to_hex(s.convert(hex("00000041")).output), "FE FF 00 41");
}

TEST(Options, EscapeSplitAcrossCallsIsNotRestored) {
  Stream s(UNHEX_ILLEGAL);
  // The five characters are consumed and written as plain text instead of being held back for a
  // sixth, so the later '1' has no escape to complete.
  const Outcome first = s.convert(hex("'IL--4'"));
  EXPECT_EQ(to_hex(first.output), to_hex(hex("FEFF \"IL--4\"")));
  EXPECT_EQ(first.consumed, 20u);
  EXPECT_EQ(to_hex(s.convert(hex("'1'")).output), "00 31");
}

TEST(Options, ChangedBehaviourTakesEffectOnTheNextCall) {
  Stream s;
  // This call fails before writing the mark, which is why the mark is still expected in the output
  // after the change.
  EXPECT_EQ(s.convert(hex("0000D800")).error, EILSEQ);
  std::int32_t word = DROP_ILLEGAL;
  // An assertion that ends the test: without the new word the next call would only fail on D800
  // again.
  ASSERT_EQ(module().iconvctl(s.state, CTL_SET_BEHAVIOUR, &word), 0);
  const Outcome o = s.convert(hex("0000D800 00000041"));
  EXPECT_EQ(to_hex(o.output), "FE FF 00 41");
  EXPECT_EQ(o.result, 0u);
}

}  // namespace
}  // namespace icv::test
