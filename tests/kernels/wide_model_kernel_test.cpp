// SPDX-License-Identifier: MIT
// The generic bulk kernel built over a plain C++ model of the 512-bit
// layer (wide_model_layer.h), against the scalar reference, on every
// little-endian machine: the generic code's paths for a layer with masks, masked loads
// and stores and a compressed mixed step run nowhere else on a CPU
// without AVX-512. The same progress and the very same output buffer,
// bytes beyond the reported output included, for random text of every
// kind, every length around the step sizes with room cut inside a pair,
// the part of a call after a lead (rest_whole) and calls large enough
// to stream their output.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "kernel_test_support.h"
#include "simd/kernel_generic.h"
#include "wide_model_layer.h"

namespace icv::test {
namespace {

using bulk::NO_STOP;
using Model = wide_model::Layer;

template <bool LittleEndian>
bulk::Progress model_kernel(const unsigned char* in, std::size_t in_len, unsigned char* out,
                            std::size_t out_len, std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return bulk::generic::dispatch<Model, LittleEndian>(in, in_len, out, out_len, stop_a, stop_b);
}

bulk::kernel_fn model_fn(bool le) { return le ? model_kernel<true> : model_kernel<false>; }
bulk::kernel_fn scalar_fn(bool le) {
  const bulk::KernelInfo ref = bulk::kernel_info(0);
  return le ? ref.le : ref.be;
}

// The model kernel and the reference on the same arguments, the model's
// input ending where its buffer ends: the same progress and the same
// whole output buffer, pattern beyond the reported output included.
::testing::AssertionResult same_as_scalar(const Bytes& in, std::size_t in_len, std::size_t offset,
                                          std::size_t room, bool le, std::uint32_t stop_a,
                                          std::uint32_t stop_b) {
  const KernelRun want = run_kernel(scalar_fn(le), in, in_len, 0, room, stop_a, stop_b);
  const KernelRun got = run_kernel(model_fn(le), in, in_len, offset, room, stop_a, stop_b);
  if (got.progress.in_bytes != want.progress.in_bytes ||
      got.progress.out_bytes != want.progress.out_bytes) {
    return ::testing::AssertionFailure()
           << "progress " << got.progress.in_bytes << "/" << got.progress.out_bytes
           << ", the reference " << want.progress.in_bytes << "/" << want.progress.out_bytes;
  }
  if (got.out != want.out) return ::testing::AssertionFailure() << "the output buffers differ";
  return ::testing::AssertionSuccess();
}

std::string describe(bool le, std::size_t in_len, std::size_t room) {
  return std::string(le ? "LE" : "BE") + " in " + std::to_string(in_len) + " room " +
         std::to_string(room);
}

// Values that end a vector step, each on an edge the kernel tests, and
// values whose low half looks plain while the whole value is not.
constexpr std::uint32_t ILLEGAL[] = {0xD800,   0xDBFF,     0xDC00,     0xDFFF,
                                     0xFFFE,   0xFFFF,     0x110000,   0x7FFFFFFF,
                                     0x80000041, 0xFFFFFFFF, 0x0011D800, 0x00200041};

// A text's mix of characters, rates per 1000.
struct Mix {
  std::uint32_t illegal;
  std::uint32_t supplementary;
};

std::uint32_t pick(Rng& rng, Mix mix) {
  const std::uint32_t r = rng() % 1000;
  if (r < mix.illegal) return ILLEGAL[rng() % std::size(ILLEGAL)];
  if (r < mix.illegal + mix.supplementary) return 0x10000u + rng() % 0x100000u;
  switch (rng() % 3) {
    case 0: return 0x20u + rng() % 0x5Fu;
    case 1: return 0x4E00u + rng() % 0x5000u;
    default: return 0xE000u + rng() % 0x1FFEu;  // up to FFFD
  }
}

class WideModelKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generic kernel loads its constant tables as native integers, as
    // only little-endian machines have a vector layer.
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "a big-endian machine";
  }
};

// Random text of every mix, both byte orders, lengths over several
// vectors, input sometimes cut inside its last character, room anything
// from none to more than enough, with and without the restore stops.
TEST_F(WideModelKernelTest, RandomTextMatchesScalar) {
  const Mix mixes[] = {{0, 0}, {0, 30}, {0, 500}, {3, 0}, {30, 100}, {300, 300}};
  const std::uint32_t stops[][2] = {{NO_STOP, NO_STOP}, {'I', 'N'}, {0x4E00, NO_STOP}};
  Rng rng(512);
  for (std::size_t round = 0; round < 4000; ++round) {
    const Mix mix = mixes[round % std::size(mixes)];
    std::vector<std::uint32_t> chars(rng() % 4 == 0 ? rng() % 1200 : rng() % 200);
    for (auto& c : chars) c = pick(rng, mix);
    const bool le = rng() % 2 == 0;
    const Bytes in = encode(chars, le);
    const std::size_t cut = rng() % 4 == 0 ? std::min<std::size_t>(in.size(), rng() % 4) : 0;
    const std::size_t in_len = in.size() - cut;
    const std::size_t room = rng() % 3 == 0 ? rng() % (in.size() + 8) : in.size() + 8;
    const auto& s = stops[rng() % std::size(stops)];
    ASSERT_TRUE(same_as_scalar(in, in_len, rng() % 4, room, le, s[0], s[1]))
        << "round " << round << " " << describe(le, in_len, room);
  }
}

// Every length up to past two 64-character blocks, all single units, all
// pairs and the two mixed, with room just short of, at and past the
// output: a partial step's masked load and store, a masked mixed step
// that must stop before a pair it has no room for, and the tail.
TEST_F(WideModelKernelTest, EveryLengthAroundTheSteps) {
  const std::uint32_t fillers[][3] = {
      {'a', 'b', 'c'}, {0x4E00, 0xFFFD, 0xE000}, {0x10000, 0x10FFFF, 0x1F600}, {'a', 0x1F600, 0xD7FF}};
  for (const auto& filler : fillers) {
    for (std::size_t n = 0; n <= 200; ++n) {
      std::vector<std::uint32_t> chars(n);
      std::size_t need = 0;
      for (std::size_t k = 0; k < n; ++k) {
        chars[k] = filler[k % 3];
        need += plain_size(chars[k]);
      }
      for (const bool le : {false, true}) {
        const Bytes in = encode(chars, le);
        for (std::size_t room = need < 6 ? 0 : need - 6; room <= need + 2; ++room) {
          ASSERT_TRUE(same_as_scalar(in, in.size(), 1, room, le, NO_STOP, NO_STOP))
              << "filler " << std::hex << filler[0] << std::dec << " " << describe(le, in.size(), room);
        }
        // An illegal value last: the step that meets it hands back there.
        std::vector<std::uint32_t> stopped = chars;
        stopped.push_back(0xDC00);
        const Bytes in2 = encode(stopped, le);
        ASSERT_TRUE(same_as_scalar(in2, in2.size(), 0, need + 8, le, NO_STOP, NO_STOP))
            << "illegal after " << describe(le, in.size(), need + 8);
      }
    }
  }
}

// The part of a call after a lead the reference took: rest_whole from
// every kind of starting point, the output already written kept.
TEST_F(WideModelKernelTest, RestAfterALeadMatchesScalar) {
  Rng rng(64);
  for (std::size_t round = 0; round < 600; ++round) {
    std::vector<std::uint32_t> chars(rng() % 2000);
    const Mix mix{round % 3 == 0 ? 5u : 0u, round % 2 == 0 ? 200u : 0u};
    for (auto& c : chars) c = pick(rng, mix);
    const bool le = (round & 1) != 0;
    const Bytes text = encode(chars, le);
    const std::size_t room = rng() % 3 == 0 ? rng() % (text.size() + 8) : text.size() + 8;
    // The input ends where its buffer does.
    Bytes src(text);
    const std::size_t lead_chars = rng() % (chars.size() + 1);

    Bytes want(room + 64, FILL);
    const bulk::Progress w = scalar_fn(le)(src.data(), src.size(), want.data(), room, NO_STOP, NO_STOP);
    Bytes got(room + 64, FILL);
    const bulk::Progress lead =
        scalar_fn(le)(src.data(), 4 * lead_chars, got.data(), room, NO_STOP, NO_STOP);
    const bulk::Progress g =
        le ? bulk::generic::rest_whole<Model, true>(src.data(), src.size(), got.data(), room,
                                                    lead.in_bytes, lead.out_bytes)
           : bulk::generic::rest_whole<Model, false>(src.data(), src.size(), got.data(), room,
                                                     lead.in_bytes, lead.out_bytes);
    const std::string where = "round " + std::to_string(round) + " lead " +
                              std::to_string(lead.in_bytes) + " " + describe(le, src.size(), room);
    ASSERT_EQ(g.in_bytes, w.in_bytes) << where;
    ASSERT_EQ(g.out_bytes, w.out_bytes) << where;
    ASSERT_TRUE(wrote_exactly(got, got.data(), g, Bytes(want.data(), want.data() + w.out_bytes)))
        << where;
  }
}

// One call large enough to stream its output, with pairs that leave the
// single-unit steps and an illegal value that ends the call after
// streamed lines: to an even output address, where whole aligned lines
// are streamed, and to an odd one, where the ordinary steps write it all.
TEST_F(WideModelKernelTest, LargeCallMatchesScalar) {
  std::vector<std::uint32_t> chars(bulk::STREAM_OUTPUT_BYTES / 2 + 999);
  Rng rng(4096);
  for (auto& c : chars) c = rng() % 4 == 0 ? 0x20u + rng() % 0x5Fu : 0x4E00u + rng() % 0x5000u;
  chars[700001] = 0x1F600;
  chars[700040] = 0x10FFFF;
  chars[chars.size() - 300] = 0xD800;
  const std::size_t room = 2 * chars.size() + 8;
  for (const bool le : {false, true}) {
    const Bytes text = encode(chars, le);
    Bytes in_buf(text.size() + 64);
    unsigned char* in = at_line_offset(in_buf, 4);
    std::copy(text.begin(), text.end(), in);
    ASSERT_TRUE(bulk::streams_output(text.size(), room));
    Bytes want(room);
    const bulk::Progress w = scalar_fn(le)(in, text.size(), want.data(), room, NO_STOP, NO_STOP);
    for (const std::size_t out_rem : {std::size_t{2}, std::size_t{33}}) {
      const std::string where = describe(le, text.size(), room) + " output at " +
                                std::to_string(out_rem) + " into a line";
      Bytes out_buf(room + 128, FILL);
      unsigned char* out = at_line_offset(out_buf, out_rem);
      const bulk::Progress g = model_fn(le)(in, text.size(), out, room, NO_STOP, NO_STOP);
      ASSERT_EQ(g.in_bytes, w.in_bytes) << where;
      ASSERT_EQ(g.out_bytes, w.out_bytes) << where;
      ASSERT_TRUE(wrote_exactly(out_buf, out, g, want)) << where;
    }
  }
}

}  // namespace
}  // namespace icv::test
