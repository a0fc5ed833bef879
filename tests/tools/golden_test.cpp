// SPDX-License-Identifier: MIT
// Golden conversions: committed UCS-4 fixtures against the UTF-16 output
// expected from them, byte for byte, for each behaviour option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_icvconv.h"

namespace icv::test {
namespace {

struct Golden {
  std::vector<std::string> options;
  const char* input;
  const char* expected;
};

TEST(Golden, FixturesConvertByteForByte) {
  const Golden cases[] = {
      {{}, "mixed_be.ucs4", "mixed.utf16"},
      {{}, "mixed_be_mark.ucs4", "mixed.utf16"},
      {{}, "mixed_le_mark.ucs4", "mixed.utf16"},
      {{"-f", "utf-32", "-t", "utf-16"}, "mixed_le_mark.ucs4", "mixed.utf16"},
      {{"--illegal", "skip"}, "illegal.ucs4", "illegal_skip.utf16"},
      {{"--illegal", "REPLACE"}, "illegal.ucs4", "illegal_replace.utf16"},
      {{"--illegal", "hex"}, "illegal.ucs4", "illegal_hex.utf16"},
      {{"-c"}, "illegal.ucs4", "illegal_skip.utf16"},
      {{"--behaviour", "0x100"}, "illegal.ucs4", "illegal_skip.utf16"},
      {{"--behaviour", "512"}, "illegal.ucs4", "illegal_hex.utf16"},
      {{}, "beyond.ucs4", "beyond_replace.utf16"},
      {{"--out-of-range", "replace"}, "beyond.ucs4", "beyond_replace.utf16"},
      {{"--out-of-range", "skip"}, "beyond.ucs4", "beyond_skip.utf16"},
      {{"-c"}, "beyond.ucs4", "beyond_skip.utf16"},
      {{"--out-of-range", "hex"}, "beyond.ucs4", "beyond_hex.utf16"},
      {{"--restore", "IL"}, "escapes.ucs4", "escapes_restore_il.utf16"},
      {{"--restore", "il", "--restore", "NI"}, "escapes.ucs4",
       "escapes_restore_both.utf16"},
  };
  for (const Golden& g : cases) {
    // The warnings about what was replaced have tests of their own.
    std::vector<std::string> args = {"-s"};
    args.insert(args.end(), g.options.begin(), g.options.end());
    args.push_back(kFixtures + "/" + g.input);
    const RunResult r = run_icvconv(args);
    EXPECT_EQ(r.status, 0) << g.input << ": " << r.err;
    EXPECT_EQ(r.out, fixture(g.expected)) << g.input << " " << g.expected;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Golden, StandardInputByNameOrByDefault) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
    const RunResult r = run_icvconv(args, fixture("mixed_le_mark.ucs4"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fixture("mixed.utf16"));
  }
}

TEST(Golden, EachFileIsItsOwnStream) {
  // A little-endian file between two big-endian ones: each file's mark is
  // examined anew and each output starts with FE FF.
  const RunResult r = run_icvconv({kFixtures + "/mixed_be.ucs4",
                             kFixtures + "/mixed_le_mark.ucs4", "-"},
                            fixture("mixed_be_mark.ucs4"));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string one = fixture("mixed.utf16");
  EXPECT_EQ(r.out, one + one + one);
}

TEST(Golden, EmptyInputGivesEmptyOutput) {
  const RunResult r = run_icvconv({}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace icv::test
