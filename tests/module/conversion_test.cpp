// SPDX-License-Identifier: MIT
// The conversion call on plain input: the byte-order marks, the reader's
// classification of every kind of value, the room rules and the exits, and
// the stream lifecycle around them.
#include <gtest/gtest.h>

#include "module_under_test.h"

namespace icv::test {
namespace {

class ConversionCall : public CallTable {};

TEST_P(ConversionCall, MatchesTable) { check(GetParam()); }

constexpr std::size_t F = FAIL_COUNT;
constexpr std::size_t R = 64;  // ample room

const CallCase kCalls[] = {
    // The road of one buffer: mark skipped, a pair, a BMP character.
    {"road of one buffer", 0, "0000FEFF 0001F600 00000041", 16, "FEFF D83D DE00 0041", 0, 0, 12},
    {"two characters", 0, "00000041 00000042", R, "FEFF 0041 0042", 0, 0, 8},
    {"pair in exact room", 0, "0001F600", 6, "FEFF D83D DE00", 0, 0, 4},
    {"pair one byte short", 0, "0001F600", 5, "", F, E2BIG, 0},
    {"little-endian mark", 0, "FFFE0000 41000000", R, "FEFF 0041", 0, 0, 8},
    {"little-endian pair", 0, "FFFE0000 00F60100", R, "FEFF D83D DE00", 0, 0, 8},
    {"little-endian illegal", 0, "FFFE0000 41000000 00D80000", R, "FEFF 0041", F, EILSEQ, 8},
    {"big-endian mark consumed", 0, "0000FEFF 00000041", R, "FEFF 0041", 0, 0, 8},
    {"mark alone writes nothing", 0, "0000FEFF", R, "", 0, 0, 4},
    {"later FEFF is a character", 0, "00000041 0000FEFF", R, "FEFF 0041 FEFF", 0, 0, 8},
    {"FE FF 00 00 is illegal", 0, "FEFF0000", R, "", F, EILSEQ, 0},
    {"00 00 FF FE is illegal", 0, "0000FFFE", R, "", F, EILSEQ, 0},
    // The reader's classification.
    {"U+0000", 0, "00000000", R, "FEFF 0000", 0, 0, 4},
    {"U+D7FF", 0, "0000D7FF", R, "FEFF D7FF", 0, 0, 4},
    {"U+D800", 0, "0000D800", R, "", F, EILSEQ, 0},
    {"U+DFFF", 0, "0000DFFF", R, "", F, EILSEQ, 0},
    {"U+E000", 0, "0000E000", R, "FEFF E000", 0, 0, 4},
    {"U+FFFD", 0, "0000FFFD", R, "FEFF FFFD", 0, 0, 4},
    {"U+FFFF", 0, "0000FFFF", R, "", F, EILSEQ, 0},
    {"U+10000", 0, "00010000", R, "FEFF D800 DC00", 0, 0, 4},
    {"U+10FFFF", 0, "0010FFFF", R, "FEFF DBFF DFFF", 0, 0, 4},
    {"U+110000 substituted", 0, "00110000", R, "FEFF FFFD", 1, 0, 4},
    {"7FFFFFFF substituted", 0, "7FFFFFFF", R, "FEFF FFFD", 1, 0, 4},
    {"80000000 illegal", 0, "80000000", R, "", F, EILSEQ, 0},
    {"FFFFFFFF illegal", 0, "FFFFFFFF", R, "", F, EILSEQ, 0},
    {"count of two substitutions", 0, "00110000 00000041 7FFFFFFF", R, "FEFF FFFD 0041 FFFD", 2, 0, 12},
    // Stops keep what was written and leave the input on the character.
    {"illegal after a character", 0, "00000041 0000D800", R, "FEFF 0041", F, EILSEQ, 4},
    {"incomplete at the end", 0, "00000041 0000", R, "FEFF 0041", F, EINVAL, 4},
    {"incomplete substituted", SUBSTITUTE_BAD_INPUT, "00000041 0000", R, "FEFF 0041 FFFD", 1, 0, 6},
    {"incomplete first bytes", 0, "0000FE", R, "", F, EINVAL, 0},
    {"incomplete first bytes substituted", SUBSTITUTE_BAD_INPUT, "0000FE", R, "FEFF FFFD", 1, 0, 3},
    {"empty input", 0, "", R, "", 0, 0, 0},
    {"empty input substituting", SUBSTITUTE_BAD_INPUT, "", R, "", 0, 0, 0},
    {"room 3 for two characters", 0, "00000041 00000042", 3, "", F, E2BIG, 0},
    {"room 4 for two characters", 0, "00000041 00000042", 4, "FEFF 0041", F, E2BIG, 4},
    {"room 6 for two characters", 0, "00000041 00000042", 6, "FEFF 0041 0042", 0, 0, 8},
    {"no room at all", 0, "00000041", 0, "", F, E2BIG, 0},
    {"substitute needs room", 0, "00000041 00110000", 5, "FEFF 0041", F, E2BIG, 4},
};

INSTANTIATE_TEST_SUITE_P(Table, ConversionCall, ::testing::ValuesIn(kCalls),
                         NameOf());

TEST(ModuleInterface, ExportsEveryEntryPointAndHidesTheReader) {
  const Module& m = module();
  ASSERT_NE(m.handle, nullptr) << dlerror();
  ASSERT_NE(m.lib_version, nullptr);
  EXPECT_EQ(*m.lib_version, 1);
  EXPECT_NE(m.open, nullptr);
  EXPECT_NE(m.open_attr, nullptr);
  EXPECT_NE(m.close, nullptr);
  EXPECT_NE(m.iconv, nullptr);
  EXPECT_NE(m.iconvctl, nullptr);
  EXPECT_NE(m.flag_action, nullptr);
  EXPECT_NE(m.iconvstr, nullptr);
  EXPECT_NE(m.ciconvstr, nullptr);
  EXPECT_NE(m.restore_hex, nullptr);
  EXPECT_NE(m.ucs_restore_hex, nullptr);
  EXPECT_EQ(dlsym(m.handle, "_ucs_getc"), nullptr);
}

TEST(Lifecycle, OpenStoresTheBehaviourWordAsGiven) {
  const Module& m = module();
  ConversionState* plain = m.open();
  ASSERT_NE(plain, open_failed());
  EXPECT_EQ(plain->behaviour, 0);
  EXPECT_EQ(plain->bom_examined, 0u);
  EXPECT_EQ(plain->input_little_endian, 0u);
  EXPECT_EQ(plain->bom_written, 0u);
  m.close(plain);

  int reserved = 7;
  ConversionState* gated = m.open_attr(GATED_MODE | 0x10000, &reserved);
  ASSERT_NE(gated, open_failed());
  EXPECT_EQ(gated->behaviour, GATED_MODE | 0x10000);
  m.close(gated);
}

TEST(Lifecycle, NullStateIsRefused) {
  const Module& m = module();
  errno = 0;
  m.close(nullptr);
  EXPECT_EQ(errno, EBADF);

  char buf[8] = {};
  char* in = buf;
  char* out = buf;
  std::size_t inleft = 4;
  std::size_t outleft = 4;
  errno = 0;
  EXPECT_EQ(m.iconv(nullptr, &in, &inleft, &out, &outleft), FAIL_COUNT);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(in, buf);
  EXPECT_EQ(inleft, 4u);
  EXPECT_EQ(outleft, 4u);
}

TEST(Lifecycle, MarkIsWrittenOncePerStreamAndAgainAfterReset) {
  Stream s;
  EXPECT_EQ(to_hex(s.convert(hex("00000041")).output), "FE FF 00 41");
  EXPECT_EQ(to_hex(s.convert(hex("00000042")).output), "00 42");
  EXPECT_EQ(s.state->bom_written, 1u);

  // A reset looks at neither output argument.
  EXPECT_EQ(module().iconv(s.state, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(s.state->bom_written, 0u);
  EXPECT_EQ(s.state->bom_examined, 0u);
  EXPECT_EQ(to_hex(s.convert(hex("00000043")).output), "FE FF 00 43");

  char* null_input = nullptr;
  std::size_t left = 0;
  EXPECT_EQ(module().iconv(s.state, &null_input, &left, nullptr, nullptr), 0u);
  EXPECT_EQ(to_hex(s.convert(hex("00000044")).output), "FE FF 00 44");
}

TEST(Lifecycle, ByteOrderHoldsUntilReset) {
  Stream s;
  EXPECT_EQ(to_hex(s.convert(hex("FFFE0000 41000000")).output), "FE FF 00 41");
  EXPECT_EQ(s.state->input_little_endian, 1u);
  // Later buffers are still read little-endian, and their first four
  // bytes are no mark: FF FE 00 00 is now the character U+FEFF.
  EXPECT_EQ(to_hex(s.convert(hex("FFFE0000")).output), "FE FF");
  EXPECT_EQ(to_hex(s.convert(hex("42000000")).output), "00 42");

  module().iconv(s.state, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.state->input_little_endian, 0u);
  const Outcome o = s.convert(hex("42000000"));
  EXPECT_EQ(to_hex(o.output), "FE FF FF FD");  // now big-endian: above U+10FFFF
  EXPECT_EQ(o.result, 1u);
}

TEST(Lifecycle, IncompleteFirstBytesLeaveTheMarkUnexamined) {
  Stream s;
  EXPECT_EQ(s.convert(hex("FFFE00")).error, EINVAL);
  EXPECT_EQ(s.state->bom_examined, 0u);
  // The caller appends the rest and calls again: now the mark is seen.
  EXPECT_EQ(to_hex(s.convert(hex("FFFE0000 41000000")).output), "FE FF 00 41");
}

// A substituted first call too short to examine writes the mark but leaves
// the examination to the next call, which every front must hand on: a
// big-endian mark is a legal character that a bulk kernel would convert.
TEST(Lifecycle, SubstitutedShortFirstCallLeavesTheMarkToTheNext) {
  struct Next {
    const char* input;
    const char* output;
    std::uint32_t little;
  };
  const Next nexts[] = {
      {"0000FEFF 00000041", "00 41", 0},
      {"0000FEFF 00000041 00000042 00000043 00000044 00000045 00000046 00000047 00000048",
       "00 41 00 42 00 43 00 44 00 45 00 46 00 47 00 48", 0},
      {"FFFE0000 41000000", "00 41", 1},
  };
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.input);
    Stream s(SUBSTITUTE_BAD_INPUT);
    const Outcome first = s.convert(hex("0000"));
    EXPECT_EQ(to_hex(first.output), "FE FF FF FD");
    EXPECT_EQ(s.state->bom_examined, 0u);
    EXPECT_EQ(s.state->bom_written, 1u);
    const Outcome second = s.convert(hex(next.input));
    EXPECT_EQ(to_hex(second.output), next.output);
    EXPECT_EQ(second.result, 0u);
    EXPECT_EQ(s.state->input_little_endian, next.little);
  }
}

TEST(Lifecycle, EmptyInputOnAFreshStreamChangesNothing) {
  Stream s(SUBSTITUTE_BAD_INPUT);
  const Outcome o = s.convert(hex(""), 16);
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.output.size(), 0u);
  EXPECT_EQ(s.state->bom_examined, 0u);
  EXPECT_EQ(s.state->bom_written, 0u);
  // The first real bytes are still examined for a mark.
  EXPECT_EQ(to_hex(s.convert(hex("FFFE0000 41000000")).output), "FE FF 00 41");
}

TEST(Lifecycle, IncompleteCharacterResumesWhenCompleted) {
  Stream s;
  EXPECT_EQ(s.convert(hex("00000041 0001")).consumed, 4u);
  const Outcome o = s.convert(hex("0001 F600"));
  EXPECT_EQ(to_hex(o.output), "D8 3D DE 00");
  EXPECT_EQ(o.result, 0u);
}

}  // namespace
}  // namespace icv::test
