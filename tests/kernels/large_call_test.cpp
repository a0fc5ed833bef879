// SPDX-License-Identifier: MIT
// Calls large enough that the vector kernels stream their output (whole
// aligned lines written past the cache), and calls large enough that
// they read their input ahead but too small to stream, against the scalar
// reference: the
// same progress and the same bytes, those around the reported output
// untouched, for input and output at every kind of address (a line
// boundary, an even and an odd offset into a line) and for the ways such
// a call ends: the input, the room, an illegal character after streamed
// lines, a cut last character; and with supplementary characters that
// leave the single-unit steps and come back to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "kernel_test_support.h"

namespace icv::test {
namespace {

// Characters enough for output of the streaming size and a little more.
constexpr std::size_t CHARS = bulk::STREAM_OUTPUT_BYTES / 2 + 777;
// Characters enough to read ahead, and few enough not to stream.
constexpr std::size_t AHEAD_CHARS = bulk::PREFETCH_INPUT_BYTES / 4 + 333;
static_assert(!bulk::streams_output(4 * AHEAD_CHARS, 2 * AHEAD_CHARS + 8));

// Big-endian or little-endian UCS-4 of `n` CJK and ASCII single units,
// with `special` at each position of `at`.
Bytes make_text(std::size_t n, bool le, std::uint32_t special,
                std::initializer_list<std::size_t> at) {
  std::vector<std::uint32_t> chars(n);
  Rng rng(77);
  for (auto& c : chars) c = rng() % 4 == 0 ? 0x20u + rng() % 0x5Fu : 0x4E00u + rng() % 0x5000u;
  for (const std::size_t k : at) chars[k] = special;
  return encode(chars, le);
}

struct LargeCase {
  const char* what;
  std::size_t chars;          // CHARS or AHEAD_CHARS
  std::uint32_t special;      // 0: none
  std::size_t at[3];          // where it goes (each below CHARS)
  std::size_t in_rem;         // input address mod 64
  std::size_t out_rem;        // output address mod 64
  std::size_t in_short;       // bytes cut off the end of the input
  std::size_t room_short;     // bytes of room fewer than the whole output
};

constexpr LargeCase CASES[] = {
    {"plain, on lines", CHARS, 0, {}, 0, 0, 0, 0},
    {"plain, even output offset", CHARS, 0, {}, 4, 2, 0, 0},
    {"plain, output offset past half a line", CHARS, 0, {}, 8, 34, 0, 0},
    {"plain, odd input", CHARS, 0, {}, 1, 0, 0, 0},
    {"plain, odd output", CHARS, 0, {}, 0, 33, 0, 0},
    {"room cut at an odd byte", CHARS, 0, {}, 0, 6, 0, 1001},
    {"input cut inside the last character", CHARS, 0, {}, 3, 62, 2, 0},
    {"illegal far in", CHARS, 0xD800, {1500003, 1500003, 1500003}, 0, 2, 0, 0},
    {"illegal in the first line", CHARS, 0xFFFE, {5, 5, 5}, 0, 2, 0, 0},
    {"pairs, then units again", CHARS, 0x1F600, {3, 700001, 700040}, 2 * 4, 10, 0, 0},
    // Runs that end around the output a run writes before it streams.
    {"pairs around the ordinary part of a run", CHARS, 0x1F600,
     {bulk::STREAM_AFTER_BYTES / 2 + 3, bulk::STREAM_AFTER_BYTES + 33, 2000000}, 4, 2, 0, 0},
    // Reading ahead, not streaming: the steps read ahead past the input's
    // end at the end of each of these.
    {"ahead: plain, odd output", AHEAD_CHARS, 0, {}, 4, 33, 0, 0},
    {"ahead: input cut inside the last character", AHEAD_CHARS, 0, {}, 0, 2, 3, 0},
    {"ahead: room cut at an odd byte", AHEAD_CHARS, 0, {}, 8, 0, 0, 777},
    {"ahead: illegal near the end", AHEAD_CHARS, 0xDBFF, {AHEAD_CHARS - 3, AHEAD_CHARS - 3, AHEAD_CHARS - 3},
     0, 2, 0, 0},
    {"ahead: pairs, the last near the end", AHEAD_CHARS, 0x10FFFF, {9, 200003, AHEAD_CHARS - 20},
     4, 6, 0, 0},
};

class LargeCallTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LargeCallTest, MatchesScalar) {
  const bulk::KernelInfo k = bulk::kernel_info(GetParam());
  if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
  const bulk::KernelInfo ref = bulk::kernel_info(0);
  for (const LargeCase& c : CASES) {
    for (const bool le : {false, true}) {
      const std::string where = std::string(k.name) + " " + c.what + (le ? " LE" : " BE");
      const Bytes text = c.special == 0
                             ? make_text(c.chars, le, 0, {})
                             : make_text(c.chars, le, c.special, {c.at[0], c.at[1], c.at[2]});
      const std::size_t in_len = text.size() - c.in_short;
      Bytes in_buf(text.size() + 64);
      unsigned char* in = at_line_offset(in_buf, c.in_rem);
      std::copy(text.begin(), text.end(), in);
      const std::size_t room = 2 * c.chars + 8 - c.room_short;

      Bytes want(room);
      const bulk::Progress w = (le ? ref.le : ref.be)(in, in_len, want.data(), room,
                                                      bulk::NO_STOP, bulk::NO_STOP);
      // The room between two guard zones of a fill pattern.
      Bytes out_buf(room + 128, FILL);
      unsigned char* out = at_line_offset(out_buf, c.out_rem);
      const bulk::Progress g = (le ? k.le : k.be)(in, in_len, out, room,
                                                  bulk::NO_STOP, bulk::NO_STOP);
      ASSERT_EQ(bulk::streams_output(in_len, room), c.chars == CHARS) << where;
      ASSERT_GE(in_len, bulk::PREFETCH_INPUT_BYTES) << where;
      ASSERT_EQ(g.in_bytes, w.in_bytes) << where;
      ASSERT_EQ(g.out_bytes, w.out_bytes) << where;
      ASSERT_TRUE(wrote_exactly(out_buf, out, g, want)) << where;
    }
  }
}

// An architecture with the scalar kernel alone has no vector kernel to
// compare with it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LargeCallTest);
INSTANTIATE_TEST_SUITE_P(Kernels, LargeCallTest, ::testing::Range<std::size_t>(1, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

}  // namespace
}  // namespace icv::test
