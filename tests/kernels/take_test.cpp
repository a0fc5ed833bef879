// SPDX-License-Identifier: MIT
// Every kernel's illegal_fn, which drops or replaces the illegal characters
// that one unit would hold, against the scalar reference (take_scalar): it
// stops at or before where the reference stops, with the reference's bytes
// and nothing written past them, and the reference from there reaches the
// reference's own end, bytes and count. Where the text and room allow a
// whole vector step, it must also have taken all but the last step. The
// same over the model of the 512-bit layer (wide_model_layer.h), whose
// compress and masked stores run nowhere else on a CPU without AVX-512.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "kernel_test_support.h"
#include "simd/take_generic.h"
#include "wide_model_layer.h"

namespace icv::test {
namespace {

using bulk::IllegalUnits;

// More input than the widest step reads (AVX-512: two vectors of sixteen
// characters): an illegal_fn that has room for its output leaves less than
// this of text with no character above U+FFFF.
constexpr std::size_t WIDEST_STEP_BYTES = 128;

struct TakeRun {
  bulk::Progress progress;
  std::size_t replaced;
  Bytes out;  // the whole output buffer
};

// Runs `fn` on the first `in_len` bytes of `in`, placed so that the input
// ends where its buffer ends, into `out_len` bytes of room `out_offset`
// bytes into a buffer filled with a pattern.
TakeRun run_take(bulk::illegal_fn fn, const Bytes& in, std::size_t in_len, std::size_t out_offset,
                 std::size_t out_len, IllegalUnits rule) {
  std::vector<unsigned char> src(in_len);
  if (in_len != 0) std::memcpy(src.data(), in.data(), in_len);
  TakeRun r{{0, 0}, 0, Bytes(out_offset + out_len)};
  for (std::size_t k = 0; k < r.out.size(); ++k) {
    r.out[k] = static_cast<unsigned char>(0xA5u ^ (k * 7u));
  }
  r.progress = fn(src.data(), in_len, r.out.data() + out_offset, out_len, rule, &r.replaced);
  return r;
}

std::string rule_name(IllegalUnits rule) {
  return rule == IllegalUnits::drop ? " drop" : " replace";
}

// An illegal_fn for each byte order.
struct Take {
  bulk::illegal_fn be;
  bulk::illegal_fn le;
};

void check(Take take, const Bytes& in, std::size_t in_len, std::size_t out_offset,
           std::size_t out_len, bool le, IllegalUnits rule, const std::string& what) {
  const std::string where = what + (le ? " LE" : " BE") + rule_name(rule) + " in " +
                            std::to_string(in_len) + " room " + std::to_string(out_len) +
                            " at " + std::to_string(out_offset);
  const bulk::illegal_fn reference = le ? &bulk::take_scalar<true> : &bulk::take_scalar<false>;
  const TakeRun want = run_take(reference, in, in_len, out_offset, out_len, rule);
  TakeRun got = run_take(le ? take.le : take.be, in, in_len, out_offset, out_len, rule);
  const std::size_t i = got.progress.in_bytes;
  const std::size_t o = got.progress.out_bytes;
  ASSERT_LE(i, want.progress.in_bytes) << where;
  ASSERT_LE(o, want.progress.out_bytes) << where;
  ASSERT_EQ(i % 4, 0u) << where;
  // Its own bytes are the reference's, and every other byte is as it was.
  const Bytes pattern = run_take(reference, in, 0, out_offset, out_len, rule).out;
  const auto at = [](const Bytes& b, std::size_t k) { return b.cbegin() + static_cast<std::ptrdiff_t>(k); };
  ASSERT_TRUE(std::equal(got.out.cbegin(), at(got.out, out_offset + o), want.out.cbegin())) << where;
  ASSERT_TRUE(std::equal(at(got.out, out_offset + o), got.out.cend(), at(pattern, out_offset + o)))
      << where << ": a byte past the reported output";
  // Where the room holds a unit for every character and a step more, only
  // the last step's worth of text that the reference took is left, but
  // where a call that streams hands back to the kernel.
  if (in_len / 2 + WIDEST_STEP_BYTES <= out_len && !bulk::streams_output(in_len, out_len)) {
    ASSERT_LT(want.progress.in_bytes - i, WIDEST_STEP_BYTES) << where;
  }
  const std::vector<unsigned char> src(at(in, i), at(in, in_len));
  const bulk::Progress rest = reference(src.data(), in_len - i, got.out.data() + out_offset + o,
                                        out_len - o, rule, &got.replaced);
  ASSERT_EQ(i + rest.in_bytes, want.progress.in_bytes) << where;
  ASSERT_EQ(o + rest.out_bytes, want.progress.out_bytes) << where;
  ASSERT_EQ(got.replaced, want.replaced) << where;
  ASSERT_EQ(got.out, want.out) << where;
}

// Plain single units of the edges, illegal ones and characters above
// U+FFFF that end a step, among which the illegal ones come at every rate
// from none to all.
constexpr std::uint32_t PLAIN[] = {0x0000, 0x0041, 0x00FF, 0x4E00, 0xD7FF, 0xE000, 0xFEFF, 0xFFFD};
constexpr std::uint32_t ILLEGAL[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF};
constexpr std::uint32_t ABOVE[] = {0x10000, 0x1F600, 0x10FFFF, 0x110000, 0x7FFFFFFF,
                                   0x80000041, 0xFFFF0041, 0x0011D800, 0x0000FFFE + 0x10000};

void random_text(Take take) {
  Rng rng(4242);
  // Per 1000 characters.
  const std::uint32_t illegal_rates[] = {0, 10, 100, 500, 1000};
  const std::uint32_t above_rates[] = {0, 0, 5, 50};
  for (int round = 0; round < 4000; ++round) {
    const std::uint32_t illegal = illegal_rates[round % 5];
    const std::uint32_t above = above_rates[(round / 5) % 4];
    std::vector<std::uint32_t> chars(rng() % 300);
    for (auto& c : chars) {
      const std::uint32_t r = rng() % 1000;
      if (r < above) {
        c = ABOVE[rng() % std::size(ABOVE)];
      } else if (rng() % 1000 < illegal) {
        c = ILLEGAL[rng() % std::size(ILLEGAL)];
      } else if (rng() % 4 == 0) {
        c = PLAIN[rng() % std::size(PLAIN)];
      } else {
        c = 0x20u + rng() % 0x5Fu;
      }
    }
    const bool le = (round & 1) != 0;
    const IllegalUnits rule = (round & 2) != 0 ? IllegalUnits::drop : IllegalUnits::replace;
    const Bytes in = encode(chars, le);
    // The input sometimes ends inside a character; the room is anything
    // from none to more than enough, odd counts included.
    const std::size_t cut = rng() % 4 == 0 ? std::min<std::size_t>(in.size(), rng() % 4) : 0;
    const std::size_t out_len =
        rng() % 3 == 0 ? rng() % (in.size() / 2 + 8) : in.size() / 2 + WIDEST_STEP_BYTES;
    check(take, in, in.size() - cut, rng() % 4, out_len, le, rule,
          "round " + std::to_string(round));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// One illegal or one above U+FFFF at every position of a plain run, with
// every room around its output: the steps and the units held between them
// (drop_lane) end exactly, also one unit short of a step.
void every_position(Take take) {
  constexpr std::size_t LENGTH = 80;
  for (const std::uint32_t x : {0xD800u, 0xFFFFu, 0x1F600u, 0x110000u}) {
    for (std::size_t pos = 0; pos < LENGTH; ++pos) {
      std::vector<std::uint32_t> chars(LENGTH);
      for (std::size_t k = 0; k < LENGTH; ++k) chars[k] = k % 3 == 0 ? 0x4E00 : 'a';
      chars[pos] = x;
      for (const bool le : {false, true}) {
        const Bytes in = encode(chars, le);
        for (const IllegalUnits rule : {IllegalUnits::drop, IllegalUnits::replace}) {
          for (std::size_t room = 2 * pos; room <= 2 * pos + 70; room += (room < 2 * pos + 6 ? 1 : 9)) {
            check(take, in, in.size(), 1, room, le, rule,
                  "value " + std::to_string(x) + " at " + std::to_string(pos));
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Calls large enough to read ahead, and to stream: one with an illegal
// character every hundred, which the steps take to the end, and one with a
// single early one, after which a call that streams hands back to the
// kernel once its steps have written TAKE_PLAIN_BYTES with none.
void large_calls(Take take) {
  for (const std::size_t n :
       {bulk::PREFETCH_INPUT_BYTES / 4 + 333, bulk::STREAM_OUTPUT_BYTES / 2 + 77}) {
    for (const bool sparse : {false, true}) {
      std::vector<std::uint32_t> chars(n);
      for (std::size_t k = 0; k < n; ++k) chars[k] = k % 7 == 0 ? 0x4E00u + k % 0x1000u : 'a' + k % 26;
      for (std::size_t k = 50; k < n; k += sparse ? n : 100) chars[k] = 0xD800 + k % 0x800;
      for (const IllegalUnits rule : {IllegalUnits::drop, IllegalUnits::replace}) {
        const Bytes in = encode(chars, false);
        check(take, in, in.size(), 1, 2 * n, false, rule,
              std::to_string(n) + (sparse ? " characters, one illegal" : " characters"));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

class TakeTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    kernel_ = bulk::kernel_info(GetParam());
    if (!kernel_.supported()) {
      GTEST_SKIP() << kernel_.name << " is not supported by this CPU";
    }
  }
  Take take() const { return {kernel_.take_be, kernel_.take_le}; }

  bulk::KernelInfo kernel_{};
};

TEST_P(TakeTest, RandomTextMatchesScalar) { random_text(take()); }
TEST_P(TakeTest, ValueAtEveryPositionAndRoom) { every_position(take()); }
TEST_P(TakeTest, LargeCallsMatchScalar) { large_calls(take()); }

// An architecture with the scalar kernel alone has no vector kernel to
// compare with it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TakeTest);
INSTANTIATE_TEST_SUITE_P(Kernels, TakeTest, ::testing::Range<std::size_t>(1, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

// The generic illegal_fn over the model of the 512-bit layer.
template <bool LittleEndian>
bulk::Progress model_take(const unsigned char* in, std::size_t in_len, unsigned char* out,
                          std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  return bulk::generic::take<wide_model::Layer, LittleEndian>(in, in_len, out, out_len, rule,
                                                              replaced);
}

class ModelTakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generic kernel's constant tables are native integers loaded as
    // vectors, as every real layer (x86, arm64) is little-endian.
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "a big-endian machine";
  }
  static constexpr Take MODEL{&model_take<false>, &model_take<true>};
};

TEST_F(ModelTakeTest, RandomTextMatchesScalar) { random_text(MODEL); }
TEST_F(ModelTakeTest, ValueAtEveryPositionAndRoom) { every_position(MODEL); }
TEST_F(ModelTakeTest, LargeCallsMatchScalar) { large_calls(MODEL); }

}  // namespace
}  // namespace icv::test
