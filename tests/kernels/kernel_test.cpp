// SPDX-License-Identifier: MIT
// Every vector kernel this CPU can run against the scalar reference: the
// same progress and the very same output buffer, bytes beyond the reported
// output included, for random text and for each special value placed at
// every position across the block edges, with room cut at every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "kernel_test_support.h"

namespace icv::test {
namespace {

using bulk::KernelInfo;
using bulk::NO_STOP;

// Values on either side of every edge the kernels test, and values whose
// low 16 bits look plain while the whole value is not (0x11D800 and
// 0x8000D000 sit on the edges of the AVX2 mixed step's range test once its
// XOR with D800 has moved them).
constexpr std::uint32_t SPECIAL[] = {
    0x0000,     0x0049,     0x004E,     0x007F,     0x00FF,     0x4E00,
    0xD7FF,     0xD800,     0xDBFF,     0xDC00,     0xDFFF,     0xE000,
    0xFEFF,     0xFFFD,     0xFFFE,     0xFFFF,     0x10000,    0x10049,
    0x1F600,    0x10FFFF,   0x110000,   0x110041,   0x7FFFFFFF, 0x80000041,
    0xFFFF0041, 0xFFFFFFFF, 0x00200041, 0x0000FFFE, 0x0011D800, 0x8000D000};

struct StopPair {
  std::uint32_t a;
  std::uint32_t b;
};

// The restore stops, none, a single one, stops that are not plain single
// units (they exclude nothing, however their low bits look), and plain
// stops that are not ASCII.
constexpr StopPair STOPS[] = {
    {NO_STOP, NO_STOP}, {'I', 'N'},      {'I', NO_STOP},  {NO_STOP, 'N'},
    {0x10049, 0x1004E}, {0xD800, 0x110000}, {0x4E00, 0xFFFD}, {0, 0}};

std::string stop_text(StopPair s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "stops %X/%X", s.a, s.b);
  return buf;
}

class KernelTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    kernel_ = bulk::kernel_info(GetParam());
    if (!kernel_.supported()) {
      GTEST_SKIP() << kernel_.name << " is not supported by this CPU";
    }
  }

  // Runs the kernel and the reference on the same arguments and compares.
  void check(const Bytes& in, std::size_t in_len, std::size_t offset,
             std::size_t out_len, bool little_endian, StopPair stops,
             const std::string& what) {
    const bulk::KernelInfo ref = bulk::kernel_info(0);
    const KernelRun want = run_kernel(little_endian ? ref.le : ref.be, in,
                                      in_len, 0, out_len, stops.a, stops.b);
    const KernelRun got = run_kernel(little_endian ? kernel_.le : kernel_.be,
                                     in, in_len, offset, out_len, stops.a, stops.b);
    const std::string where = what + (little_endian ? " LE" : " BE") +
                              " in " + std::to_string(in_len) + " room " +
                              std::to_string(out_len) + " " + stop_text(stops);
    ASSERT_EQ(got.progress.in_bytes, want.progress.in_bytes) << where;
    ASSERT_EQ(got.progress.out_bytes, want.progress.out_bytes) << where;
    ASSERT_EQ(got.out, want.out) << where;
  }

  KernelInfo kernel_{};
};

TEST_P(KernelTest, RandomTextMatchesScalar) {
  Rng rng(1234);
  // Each case mixes plain text with rare or frequent special values, so
  // that both long vector runs and frequent hand-backs are seen.
  // Rates per 1000 characters.
  const std::uint32_t special_rates[] = {0, 3, 30, 300};
  const std::uint32_t supp_rates[] = {0, 100, 600};
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t special = special_rates[round % 4];
    const std::uint32_t supp = supp_rates[(round / 4) % 3];
    std::vector<std::uint32_t> chars(rng() % 300);
    for (auto& c : chars) {
      const std::uint32_t r = rng() % 1000;
      if (r < special) {
        c = SPECIAL[rng() % std::size(SPECIAL)];
      } else if (r < special + supp) {
        c = 0x10000u + rng() % 0x100000u;
      } else if (rng() % 2 == 0) {
        c = 0x20u + rng() % 0x5Fu;
      } else {
        c = 0x4E00u + rng() % 0x5000u;
      }
    }
    const bool le = (round & 1) != 0;
    const Bytes in = encode(chars, le);
    // Input sometimes ends inside a character; room is anything from none
    // to more than enough, odd counts included.
    const std::size_t in_len = in.size() - (rng() % 4 == 0 ? std::min<std::size_t>(in.size(), rng() % 4) : 0);
    const std::size_t out_len = rng() % 3 == 0 ? rng() % (in.size() + 8) : in.size() + 8;
    check(in, in_len, rng() % 4, out_len, le, STOPS[rng() % std::size(STOPS)],
          "round " + std::to_string(round));
  }
}

// One special value at every position of a plain run long enough to cross
// two of the widest blocks, with room ending just before, at and just after
// the value's output.
TEST_P(KernelTest, SpecialValueAtEveryPosition) {
  const std::uint32_t fillers[][2] = {{'a', 'b'}, {0x4E00, 0x9FA5}, {0x1F600, 0x10FFFF}, {'x', 0x10000}};
  constexpr std::size_t LENGTH = 100;
  for (const auto& filler : fillers) {
    for (const std::uint32_t x : SPECIAL) {
      for (std::size_t pos = 0; pos < LENGTH; ++pos) {
        std::vector<std::uint32_t> chars(LENGTH);
        std::size_t before = 0;
        for (std::size_t k = 0; k < LENGTH; ++k) {
          chars[k] = filler[k % 2];
          if (k < pos) before += plain_size(chars[k]);
        }
        chars[pos] = x;
        const std::size_t rooms[] = {before == 0 ? 0 : before - 1, before, before + 1,
                                     before + 3, before + 4, LENGTH * 4};
        for (const bool le : {false, true}) {
          const Bytes in = encode(chars, le);
          for (const std::size_t room : rooms) {
            for (const StopPair stops : {STOPS[0], STOPS[1], STOPS[4]}) {
              char what[64];
              std::snprintf(what, sizeof what, "value %X at %zu filler %X", x, pos, filler[0]);
              check(in, in.size(), 0, room, le, stops, what);
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

// All-plain text of every length up to past two wide blocks, with every
// room up to the whole output: the kernel must stop exactly where the room
// runs out, also inside a block and one byte short of a pair.
TEST_P(KernelTest, RoomCutAtEveryByte) {
  const std::uint32_t fillers[][3] = {
      {'a', 'b', 'c'}, {0x4E00, 0xFFFD, 0xE000}, {0x10000, 0x10FFFF, 0x1F600}, {'a', 0x1F600, 0xD7FF}};
  for (const auto& filler : fillers) {
    for (std::size_t n = 0; n <= 140; n += (n < 70 ? 1 : 7)) {
      std::vector<std::uint32_t> chars(n);
      std::size_t need = 0;
      for (std::size_t k = 0; k < n; ++k) {
        chars[k] = filler[k % 3];
        need += plain_size(chars[k]);
      }
      for (const bool le : {false, true}) {
        const Bytes in = encode(chars, le);
        for (std::size_t room = 0; room <= need + 1; ++room) {
          check(in, in.size(), 1, room, le, STOPS[0], "plain n " + std::to_string(n));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// An architecture with the scalar kernel alone has no vector kernel to
// compare with it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelTest);
INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::Range<std::size_t>(1, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

// The table itself: names are unique and found again by name, scalar comes
// first and runs everywhere, and an unknown name finds nothing.
TEST(KernelTable, NamesAndOrder) {
  EXPECT_STREQ(bulk::kernel_info(0).name, "scalar");
  EXPECT_TRUE(bulk::kernel_info(0).supported());
  for (std::size_t i = 0; i < bulk::KERNEL_COUNT; ++i) {
    const KernelInfo k = bulk::kernel_info(i);
    ASSERT_NE(k.name, nullptr);
    EXPECT_EQ(bulk::find_kernel(k.name).be, k.be) << k.name;
    EXPECT_EQ(bulk::find_kernel(k.name).le, k.le) << k.name;
  }
  EXPECT_EQ(bulk::kernel_info(bulk::KERNEL_COUNT).name, nullptr);
  EXPECT_EQ(bulk::find_kernel("avx3").name, nullptr);
  EXPECT_EQ(bulk::find_kernel(nullptr).name, nullptr);
}

}  // namespace
}  // namespace icv::test
