// SPDX-License-Identifier: MIT
// One-shot conversion of a whole array: the terminator search for every
// unit size, the flags that reach the private stream, and the positions
// written back.
#include <gtest/gtest.h>

#include "module_under_test.h"

namespace icv::test {
namespace {

struct StringCase {
  const char* name;
  std::int32_t flags;
  const char* input;  // hex() notation
  std::size_t room;
  const char* output;
  std::size_t result;
  int error;
  std::size_t inlen_after;
};

class OneShot : public ::testing::TestWithParam<StringCase> {};

TEST_P(OneShot, MatchesTable) {
  const StringCase& c = GetParam();
  Bytes in = hex(c.input);
  std::vector<unsigned char> out(c.room);
  std::size_t inlen = in.size();
  std::size_t outlen = c.room;
  errno = 0;
  const std::size_t r = module().iconvstr(reinterpret_cast<char*>(in.data()), &inlen,
                                          reinterpret_cast<char*>(out.data()), &outlen,
                                          c.flags);
  EXPECT_EQ(r, c.result);
  if (r == FAIL_COUNT) {
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(inlen, c.inlen_after);
  const Bytes written(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.room - outlen));
  EXPECT_EQ(to_hex(written), to_hex(hex(c.output)));
}

constexpr std::size_t F = FAIL_COUNT;
constexpr std::size_t R = 64;

const StringCase kStrings[] = {
    {"stops at terminator", 0, "00000041 00000000 00000042", R, "FEFF 0041", 0, 0, 8},
    {"nul is data", NUL_IS_DATA, "00000041 00000000 00000042", R, "FEFF 0041 0000 0042", 0, 0, 0},
    {"no terminator", 0, "00000041 00000042", R, "FEFF 0041 0042", 0, 0, 0},
    {"straddling zeros are no terminator", 0, "00410000 00000042", R, "FEFF FFFD 0042", 1, 0, 0},
    {"trailing partial zeros", 0, "00000041 0000", R, "FEFF 0041", F, EINVAL, 2},
    {"illegal stops", 0, "00000041 0000D800", R, "FEFF 0041", F, EILSEQ, 4},
    {"illegal substituted", SUBSTITUTE_BAD_INPUT, "00000041 0000D800", R, "FEFF 0041 FFFD", 1, 0, 0},
    {"hex flag dropped", HEX_ILLEGAL, "00000041 0000D800", R, "FEFF 0041", F, EILSEQ, 4},
    {"drop flag dropped", DROP_ILLEGAL, "0000D800", R, "", F, EILSEQ, 4},
    {"mark consumed", 0, "FFFE0000 41000000", R, "FEFF 0041", 0, 0, 0},
    {"short room", 0, "00000041 00000042", 4, "FEFF 0041", F, E2BIG, 4},
    {"empty string", 0, "", R, "", 0, 0, 0},
    {"terminator first", 0, "00000000 00000041", R, "", 0, 0, 8},
    {"terminator first substituting", SUBSTITUTE_BAD_INPUT, "00000000 00000041", R, "", 0, 0, 8},
    {"only a terminator", 0, "00000000", R, "", 0, 0, 4},
    {"only a terminator substituting", SUBSTITUTE_BAD_INPUT, "00000000", R, "", 0, 0, 4},
    {"only a nul that is data", NUL_IS_DATA, "00000000", R, "FEFF 0000", 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, OneShot, ::testing::ValuesIn(kStrings),
                         NameOf());

// The generic entry with other unit sizes: the terminator search examines
// only whole, aligned characters of that size. With substitution the
// conversion consumes every byte it is given, so the length left over is
// exactly what the terminator cut off.
TEST(OneShotUnits, TerminatorSearchFollowsTheUnit) {
  struct Row {
    std::int32_t unit;
    const char* input;
    std::size_t cut_off;
  };
  const Row rows[] = {
      {1, "41 42 00 43", 2},
      {1, "00", 1},  // one unit, the terminator: nothing converted
      {2, "0000", 2},
      {4, "00000000", 4},
      {2, "0041 0000 0043 0000", 6},
      {2, "4100 0043", 0},  // the zero bytes straddle two units
      {2, "00", 0},         // shorter than one unit: no search
      {3, "000041 000000", 3},
      {3, "000041 000041 00", 0},
      {4, "00000041 00000000", 4},
  };
  for (const Row& row : rows) {
    Bytes in = hex(row.input);
    std::vector<unsigned char> out(64);
    std::size_t inlen = in.size();
    std::size_t outlen = out.size();
    EXPECT_NE(module().ciconvstr(reinterpret_cast<char*>(in.data()), &inlen,
                                 reinterpret_cast<char*>(out.data()), &outlen,
                                 SUBSTITUTE_BAD_INPUT, row.unit),
              FAIL_COUNT);
    EXPECT_EQ(inlen, row.cut_off) << "unit " << row.unit << ": " << row.input;
  }
}

TEST(OneShotUnits, UnitOutsideOneToFourIsRefused) {
  for (const std::int32_t unit : {0, 5, -1}) {
    Bytes in = hex("00000041");
    std::vector<unsigned char> out(16, 0x55);
    std::size_t inlen = in.size();
    std::size_t outlen = out.size();
    errno = 0;
    EXPECT_EQ(module().ciconvstr(reinterpret_cast<char*>(in.data()), &inlen,
                                 reinterpret_cast<char*>(out.data()), &outlen, 0, unit),
              FAIL_COUNT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(inlen, 4u);
    EXPECT_EQ(outlen, 16u);
    EXPECT_EQ(out[0], 0x55);
  }
}

}  // namespace
}  // namespace icv::test
