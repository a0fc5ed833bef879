// SPDX-License-Identifier: MIT
// Control requests: reading and changing a stream's behaviour word, with
// this module's refusal of the gated mode, and the request logic on its own
// with other capability words.
#include <gtest/gtest.h>

#include "module_under_test.h"

namespace icv::test {
namespace {

// One row is one call to flag_action. word and arg go in by address and are compared with new_word
// and new_arg afterwards, whatever the result, so a refused request must be shown to leave both as
// they were. error counts only where result is not 0.
struct RequestCase {
  const char* name;
  std::int32_t capability;
  std::int32_t word;
  std::int32_t request;
  std::int32_t arg;
  std::int32_t result;
  int error;
  std::int32_t new_word;
  std::int32_t new_arg;
};

class FlagAction : public ::testing::TestWithParam<RequestCase> {};

TEST_P(FlagAction, MatchesTable) {
  const RequestCase& c = GetParam();
  std::int32_t word = c.word;
  std::int32_t arg = c.arg;
  // Cleared first, so that a value left by an earlier call cannot pass for the error this one
  // should set.
  errno = 0;
  EXPECT_EQ(module().flag_action(&word, c.request, &arg, c.capability), c.result);
  if (c.result != 0) {
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(word, c.new_word);
  EXPECT_EQ(arg, c.new_arg);
}

// Rows with CAP get this module's refusal of the gated mode; rows with capability 0 run the same
// requests where that mode is allowed.
constexpr std::int32_t CAP = MODULE_CAPABILITY;
constexpr std::int32_t BOTH = DROP_ILLEGAL | DROP_NONIDENTICAL;
constexpr std::int32_t SUB = SUBSTITUTE_BAD_INPUT;

// An arg of 9 is a marker: a get or probe must overwrite it, and an unknown request must leave it.
// Setting drop-both takes any nonzero arg as on, so 5 turns SUB into SUB | BOTH and arg stays 5. A
// refused whole-word set is all or nothing: with GATED_MODE | SUB the word stays HEX_ILLEGAL, and
// SUB is not taken either.
const RequestCase kRequests[] = {
    {"get behaviour", CAP, 0x12345, CTL_GET_BEHAVIOUR, 9, 0, 0, 0x12345, 0x12345},
    {"get drop both with one", CAP, DROP_ILLEGAL, CTL_GET_DROP_BOTH, 9, 0, 0, DROP_ILLEGAL, 0},
    {"get drop both with both", CAP, BOTH | SUB, CTL_GET_DROP_BOTH, 9, 0, 0, BOTH | SUB, 1},
    {"get gated off", CAP, 0, CTL_GET_GATED, 9, 0, 0, 0, 0},
    {"get gated on", CAP, GATED_MODE, CTL_GET_GATED, 9, 0, 0, GATED_MODE, 1},
    {"set behaviour whole", CAP, HEX_ILLEGAL, CTL_SET_BEHAVIOUR, DROP_ILLEGAL | SUB, 0, 0, DROP_ILLEGAL | SUB, DROP_ILLEGAL | SUB},
    {"set behaviour string bits", CAP, 0, CTL_SET_BEHAVIOUR, NUL_IS_DATA | SUB, 0, 0, NUL_IS_DATA | SUB, NUL_IS_DATA | SUB},
    {"set behaviour gated refused", CAP, HEX_ILLEGAL, CTL_SET_BEHAVIOUR, GATED_MODE | SUB, -1, ENOTSUP, HEX_ILLEGAL, GATED_MODE | SUB},
    {"set behaviour gated allowed", 0, 0, CTL_SET_BEHAVIOUR, GATED_MODE, 0, 0, GATED_MODE, GATED_MODE},
    {"set drop both on", CAP, SUB, CTL_SET_DROP_BOTH, 5, 0, 0, SUB | BOTH, 5},
    {"set drop both off", CAP, SUB | BOTH, CTL_SET_DROP_BOTH, 0, 0, 0, SUB, 0},
    {"set gated refused", CAP, 0, CTL_SET_GATED, 1, -1, ENOTSUP, 0, 1},
    {"clear gated refused too", CAP, GATED_MODE, CTL_SET_GATED, 0, -1, ENOTSUP, GATED_MODE, 0},
    {"set gated allowed", 0, SUB, CTL_SET_GATED, 3, 0, 0, SUB | GATED_MODE, 3},
    {"clear gated allowed", 0, SUB | GATED_MODE, CTL_SET_GATED, 0, 0, 0, SUB, 0},
    {"probe", CAP, 0, CTL_PROBE, 9, 0, 0, 0, 1},
    {"probe zero", CAP_PROBE_ZERO, 0, CTL_PROBE, 9, 0, 0, 0, 0},
    {"request 0", CAP, SUB, 0, 9, -1, EINVAL, SUB, 9},
    {"request 8", CAP, SUB, 8, 9, -1, EINVAL, SUB, 9},
    {"request -1", CAP, SUB, -1, 9, -1, EINVAL, SUB, 9},
    {"request minimum", CAP, SUB, INT32_MIN, 9, -1, EINVAL, SUB, 9},
};

INSTANTIATE_TEST_SUITE_P(Table, FlagAction, ::testing::ValuesIn(kRequests),
                         NameOf());

// The two pointers fail with different errors, EBADF for the word and EINVAL for the argument, and
// the one that is valid keeps its value.
TEST(FlagAction, NullPointersAreRefused) {
  std::int32_t word = SUB;
  std::int32_t arg = 1;
  errno = 0;
  EXPECT_EQ(module().flag_action(nullptr, CTL_GET_BEHAVIOUR, &arg, CAP), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(arg, 1);
  errno = 0;
  EXPECT_EQ(module().flag_action(&word, CTL_SET_DROP_BOTH, nullptr, CAP), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(word, SUB);
}

// The steps share one stream, so each expected word builds on the one before.
TEST(IconvCtl, ActsOnTheStreamsWordWithThisModulesCapability) {
  const Module& m = module();
  // Opening accepts the gated bit that iconvctl will not change, which is how a stream comes to
  // have it here.
  Stream s(GATED_MODE | SUB);
  std::int32_t arg = 0;
  ASSERT_EQ(m.iconvctl(s.state, CTL_GET_GATED, &arg), 0);
  EXPECT_EQ(arg, 1);
  arg = 0;
  errno = 0;
  // arg is 0, so even clearing the mode is refused.
  EXPECT_EQ(m.iconvctl(s.state, CTL_SET_GATED, &arg), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_EQ(s.state->behaviour, GATED_MODE | SUB);
  arg = 1;
  ASSERT_EQ(m.iconvctl(s.state, CTL_SET_DROP_BOTH, &arg), 0);
  EXPECT_EQ(s.state->behaviour, GATED_MODE | SUB | BOTH);
  ASSERT_EQ(m.iconvctl(s.state, CTL_PROBE, &arg), 0);
  EXPECT_EQ(arg, 1);
  arg = HEX_ILLEGAL;
  // Replacing the whole word is accepted because the new value lacks the gated bit, and the old
  // gated bit goes with the rest.
  ASSERT_EQ(m.iconvctl(s.state, CTL_SET_BEHAVIOUR, &arg), 0);
  EXPECT_EQ(s.state->behaviour, HEX_ILLEGAL);
}

TEST(IconvCtl, NullStateIsRefused) {
  std::int32_t arg = 5;
  errno = 0;
  EXPECT_EQ(module().iconvctl(nullptr, CTL_GET_BEHAVIOUR, &arg), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(arg, 5);
  // With a real state, the null argument is what fails, hence EINVAL in place of EBADF.
  Stream s(SUB);
  errno = 0;
  EXPECT_EQ(module().iconvctl(s.state, CTL_GET_BEHAVIOUR, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace icv::test
