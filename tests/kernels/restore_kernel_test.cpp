// SPDX-License-Identifier: MIT
// Every restore kernel this CPU can run against the reference (the scalar
// kernel up to the first escape found one offset at a time): the same
// progress and the very same output buffer, in buffers sized exactly so
// that a sanitizer sees any read past the input, for a tag at every offset
// across the kernels' blocks and their look-ahead, the input cut at every
// byte through the escape, both byte orders and each set of tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "kernel_test_support.h"
#include "simd/restore.h"

namespace icv::test {
namespace {

using bulk::TAG_IL;
using bulk::TAG_NI;

std::vector<std::uint32_t> ascii(const char* s) {
  std::vector<std::uint32_t> v;
  for (; *s != 0; ++s) v.push_back(static_cast<unsigned char>(*s));
  return v;
}

// What is put into plain text: whole escapes of each tag, near misses that
// still hold a pair of dashes, and a tag with digits that restore nothing.
const char* const PIECES[] = {"IL--41", "NI--7e", "IL--zz", "IIL--0", "NNI--F",
                              "IL-L--", "I---N-", "--IL--", "NI-I--"};

class RestoreKernelTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const bulk::KernelInfo k = bulk::kernel_info(GetParam());
    if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
    name_ = k.name;
    kernel_ = bulk::restore_info(GetParam());
  }

  void check(const std::vector<std::uint32_t>& chars, std::size_t in_len,
             std::size_t out_len, bool little_endian, unsigned tags,
             const std::string& what) {
    const Bytes in = encode(chars, little_endian);
    ASSERT_LE(in_len, in.size());
    // Exactly sized copies, as run_kernel makes for the plain kernels.
    Bytes src(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(in_len));
    src.reserve(1);
    Bytes want(out_len, 0xA5);
    want.reserve(1);
    Bytes got = want;
    const bulk::Progress w =
        little_endian ? bulk::restore_reference<true>(src.data(), in_len, want.data(), out_len, tags)
                      : bulk::restore_reference<false>(src.data(), in_len, want.data(), out_len, tags);
    const bulk::Progress g = (little_endian ? kernel_.le : kernel_.be)(src.data(), in_len,
                                                                       got.data(), out_len, tags);
    const std::string where = name_ + " " + what + (little_endian ? " LE" : " BE") + " in " +
                              std::to_string(in_len) + " room " + std::to_string(out_len) +
                              " tags " + std::to_string(tags);
    ASSERT_EQ(g.in_bytes, w.in_bytes) << where;
    ASSERT_EQ(g.out_bytes, w.out_bytes) << where;
    ASSERT_EQ(got, want) << where;
  }

  std::string name_;
  bulk::RestoreInfo kernel_{};
};

// The reference itself, on what the per-character dispatch does: it stops
// in front of a tag only while the whole escape is within the input, and
// only for the tags asked for.
TEST(RestoreReference, StopsWhereARestoreIsTried) {
  const std::vector<std::uint32_t> text = ascii("abIL--41NI--42");
  const Bytes in = encode(text, false);
  Bytes out(64);
  const auto run = [&](std::size_t len, unsigned tags) {
    return bulk::restore_reference<false>(in.data(), len, out.data(), out.size(), tags).in_bytes;
  };
  EXPECT_EQ(run(in.size(), TAG_IL), 8u);
  EXPECT_EQ(run(in.size(), TAG_NI), 32u);
  EXPECT_EQ(run(in.size(), TAG_IL | TAG_NI), 8u);
  EXPECT_EQ(run(32, TAG_IL), 8u);   // the IL escape ends with the input
  EXPECT_EQ(run(31, TAG_IL), 28u);  // cut inside its last digit: no stop
  EXPECT_EQ(run(55, TAG_NI), 52u);  // the NI escape cut likewise
}

TEST_P(RestoreKernelTest, PieceAtEveryOffsetMatchesReference) {
  // Far enough for several main steps of the widest kernel (sixty-four
  // characters and the group after them), its masked end and its windows.
  constexpr std::size_t LENGTH = 330;
  for (const char* piece : PIECES) {
    for (std::size_t at = 0; at + 6 <= LENGTH; ++at) {
      std::vector<std::uint32_t> chars(LENGTH);
      for (std::size_t k = 0; k < LENGTH; ++k) chars[k] = static_cast<std::uint32_t>('a' + k % 26);
      const std::vector<std::uint32_t> p = ascii(piece);
      std::copy(p.begin(), p.end(), chars.begin() + static_cast<std::ptrdiff_t>(at));
      for (const bool le : {false, true}) {
        for (const unsigned tags : {TAG_IL, TAG_NI, TAG_IL | TAG_NI}) {
          const std::string what = std::string(piece) + " at " + std::to_string(at);
          check(chars, 4 * LENGTH, 2 * LENGTH, le, tags, what);
          // Room that ends inside the text in front of the piece.
          check(chars, 4 * LENGTH, at, le, tags, what);
        }
      }
    }
  }
}

TEST_P(RestoreKernelTest, EscapeCutByTheEndMatchesReference) {
  // A run, then an escape whose input ends at every byte through it and
  // a little past it, in runs as long as one to several blocks.
  for (const std::size_t run : {0u, 1u, 7u, 15u, 16u, 29u, 31u, 32u, 33u, 63u, 64u, 97u}) {
    for (const char* piece : {"IL--41", "NI--42", "IL--4G"}) {
      std::vector<std::uint32_t> chars(run, 'x');
      const std::vector<std::uint32_t> p = ascii(piece);
      chars.insert(chars.end(), p.begin(), p.end());
      chars.insert(chars.end(), 3, 'y');
      for (std::size_t len = 4 * run; len <= chars.size() * 4; ++len) {
        for (const bool le : {false, true}) {
          const std::string what = std::string(piece) + " after " + std::to_string(run);
          check(chars, len, 2 * chars.size(), le, TAG_IL | TAG_NI, what);
        }
      }
    }
  }
}

TEST_P(RestoreKernelTest, DashesAndOtherCharactersMatchReference) {
  // Text in which pairs of dashes, tags, and characters the plain kernels
  // hand back (pairs, surrogates, values too large) are all frequent, so
  // that each kernel's own step, its windows and its plain kernel all stop.
  Rng rng(77);
  const std::uint32_t others[] = {0x1F600, 0xD800, 0x110000, 0xFFFE, 0x1002D, 0x2D0000,
                                  0x4E00,  0xE000, 0xFF0C,   0xFFFD, 0xD7FF};
  for (std::size_t round = 0; round < 300; ++round) {
    std::vector<std::uint32_t> chars;
    const std::size_t n = rng() % 700;
    const unsigned rate = rng() % 4;
    while (chars.size() < n) {
      const unsigned kind = rng() % 100;
      if (kind < 2 * rate) {
        const std::vector<std::uint32_t> p = ascii(PIECES[rng() % std::size(PIECES)]);
        chars.insert(chars.end(), p.begin(), p.end());
      } else if (kind < 3 * rate) {
        chars.push_back(others[rng() % std::size(others)]);
      } else if (kind < 4 * rate) {
        chars.push_back('-');
      } else {
        chars.push_back(0x20 + rng() % 0x5F);
      }
    }
    const bool le = rng() % 2 != 0;
    const unsigned tags = 1 + rng() % 3;
    const std::size_t len = 4 * chars.size() - (rng() % 4 == 0 && !chars.empty() ? rng() % 4 : 0);
    const std::size_t room = rng() % 3 == 0 ? rng() % (2 * chars.size() + 1) : 4 * chars.size();
    check(chars, len, room, le, tags, "round " + std::to_string(round));
  }
}

// Calls large enough to stream their output (whole aligned lines written
// past the cache), output on a line, at an even and at an odd offset into
// one: the same progress and bytes as the reference, nothing written
// around the reported output, with the call ending at the input, the room,
// an escape in the units converted before the first line boundary, and an
// escape far in after a pair of dashes that sends the steps to the exact
// search and back.
struct LargeRestoreCase {
  const char* what;
  const char* piece[2];    // put at `at` (null: nothing)
  std::size_t at[2];
  std::size_t out_rem;     // output address mod 64
  std::size_t room_short;  // bytes of room fewer than the whole output
};

constexpr LargeRestoreCase LARGE_CASES[] = {
    {"no escape, on a line", {nullptr, nullptr}, {0, 0}, 0, 0},
    {"no escape, even offset", {nullptr, nullptr}, {0, 0}, 34, 0},
    {"no escape, odd offset", {nullptr, nullptr}, {0, 0}, 33, 0},
    {"room cut at an odd byte", {nullptr, nullptr}, {0, 0}, 6, 1001},
    {"escape in front of the first line", {"NI--41", nullptr}, {3, 0}, 40, 0},
    {"dashes, then an escape far in", {"a--b", "IL--41"}, {1000001, 1900017}, 2, 0},
};

TEST_P(RestoreKernelTest, LargeCallMatchesReference) {
  const std::size_t chars = bulk::STREAM_OUTPUT_BYTES / 2 + 777;
  for (const LargeRestoreCase& c : LARGE_CASES) {
    std::vector<std::uint32_t> text(chars);
    Rng rng(5);
    for (auto& ch : text) ch = 0x20 + rng() % 0x5F;
    // No stray pair of dashes, so the pieces alone decide where it stops.
    for (std::size_t k = 1; k < chars; ++k) {
      if (text[k] == '-' && text[k - 1] == '-') text[k] = 'x';
    }
    for (std::size_t n = 0; n < 2; ++n) {
      if (c.piece[n] == nullptr) continue;
      const std::vector<std::uint32_t> p = ascii(c.piece[n]);
      std::copy(p.begin(), p.end(), text.begin() + static_cast<std::ptrdiff_t>(c.at[n]));
    }
    for (const bool le : {false, true}) {
      const std::string where = name_ + " " + c.what + (le ? " LE" : " BE");
      const Bytes in = encode(text, le);
      const std::size_t room = 2 * chars + 8 - c.room_short;
      Bytes want(room);
      const bulk::Progress w =
          le ? bulk::restore_reference<true>(in.data(), in.size(), want.data(), room, TAG_IL | TAG_NI)
             : bulk::restore_reference<false>(in.data(), in.size(), want.data(), room, TAG_IL | TAG_NI);
      Bytes out_buf(room + 128, FILL);
      unsigned char* out = at_line_offset(out_buf, c.out_rem);
      const bulk::Progress g =
          (le ? kernel_.le : kernel_.be)(in.data(), in.size(), out, room, TAG_IL | TAG_NI);
      ASSERT_TRUE(bulk::streams_output(in.size(), room)) << where;
      ASSERT_EQ(g.in_bytes, w.in_bytes) << where;
      ASSERT_EQ(g.out_bytes, w.out_bytes) << where;
      ASSERT_TRUE(wrote_exactly(out_buf, out, g, want)) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RestoreKernelTest,
                         ::testing::Range<std::size_t>(0, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

}  // namespace
}  // namespace icv::test
