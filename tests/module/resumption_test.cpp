// SPDX-License-Identifier: MIT
// Resumption: a caller that feeds a stream in random pieces with random
// output room, resuming after E2BIG and EINVAL, must get the same bytes as
// one call with ample room. A stopped call returns no count, so the count
// of what a stopped call consumed is recovered by converting exactly that
// slice on a copy of the state taken before the call; with it the totals
// must agree too.
#include <gtest/gtest.h>

#include <random>

#include "module_under_test.h"

namespace icv::test {
namespace {

struct StreamRun {
  Bytes output;
  std::size_t count = 0;
  int error = 0;  // how the whole run ended: 0, EILSEQ or EINVAL
  std::size_t consumed = 0;
  std::string log;  // the calls made, for the failure message
};

// Converts `input` on a stream whose record starts as `state` in one call
// with ample room.
Outcome convert_whole(const ConversionState& state, const Bytes& input) {
  ConversionState* copy = module().open();
  *copy = state;
  Outcome o = convert(copy, input, input.size() * 12 + 8);
  module().close(copy);
  return o;
}

StreamRun reference(std::int32_t behaviour, const Bytes& input) {
  ConversionState fresh{};
  fresh.behaviour = behaviour;
  const Outcome o = convert_whole(fresh, input);
  StreamRun r;
  r.output = o.output;
  r.error = o.error;
  r.consumed = o.consumed;
  r.count = o.result;
  if (o.result == FAIL_COUNT) {
    Bytes prefix(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(o.consumed));
    r.count = convert_whole(fresh, prefix).result;
  }
  return r;
}

StreamRun piecewise(std::int32_t behaviour, const Bytes& input, std::mt19937& rng) {
  // Cut points; with substitution a piece must end on a character
  // boundary, or the module would rightly substitute the split character.
  const bool whole_chars = (behaviour & SUBSTITUTE_BAD_INPUT) != 0;
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t longest = rng() % 3 == 0 ? 600 : 37;
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, longest)(rng);
    if (whole_chars) len = len / 4 * 4;
    len = std::min(len, input.size() - at);
    pieces.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  ConversionState* state = module().open_attr(behaviour, nullptr);
  StreamRun run;
  Bytes pending;
  std::size_t next = 0;
  std::size_t room = 0;
  auto feed = [&] {
    pending.insert(pending.end(), pieces[next].begin(), pieces[next].end());
    ++next;
  };
  if (!pieces.empty()) feed();
  for (;;) {
    const ConversionState before = *state;
    const Outcome o = convert(state, pending, room);
    run.log += "[" + std::to_string(pending.size()) + " bytes, room " + std::to_string(room) +
               ": consumed " + std::to_string(o.consumed) + ", wrote " + to_hex(o.output) +
               ", errno " + std::to_string(o.error) + "] ";
    run.output.insert(run.output.end(), o.output.begin(), o.output.end());
    run.consumed += o.consumed;
    const Bytes used(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(o.consumed));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(o.consumed));
    const bool progress = o.consumed > 0 || !o.output.empty();
    const std::size_t most_room = rng() % 3 == 0 ? 700 : 80;
    room = progress ? std::uniform_int_distribution<std::size_t>(0, most_room)(rng) : 64;
    if (o.result != FAIL_COUNT) {
      run.count += o.result;
      if (next == pieces.size()) break;
      feed();
      continue;
    }
    // What the stopped call consumed, converted again on a copy of the
    // state it started from, must give the bytes it wrote and its count.
    const Outcome again = convert_whole(before, used);
    EXPECT_EQ(to_hex(again.output), to_hex(o.output));
    run.count += again.result;
    if (o.error == E2BIG) continue;
    if (o.error == EINVAL && next < pieces.size()) {
      feed();
      continue;
    }
    run.error = o.error;
    break;
  }
  module().close(state);
  return run;
}

void put(Bytes& out, std::uint32_t v, bool little_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = little_endian ? 8 * i : 24 - 8 * i;
    out.push_back(static_cast<unsigned char>(v >> shift));
  }
}

// Random text: short and dense with every kind of value, or long runs of
// plain characters with a rare special one, which is what the bulk path
// sees in real text.
Bytes random_input(std::mt19937& rng, bool long_runs) {
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Bytes in;
  bool little_endian = false;
  switch (pick(0, 3)) {
    case 0: put(in, 0x0000FEFF, false); break;
    case 1: put(in, 0x0000FEFF, true); little_endian = true; break;
    default: break;
  }
  const std::uint32_t n = long_runs ? pick(0, 300) : pick(0, 40);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t v = 0;
    std::uint32_t kind = pick(0, 9);
    if (long_runs && pick(0, 30) != 0) kind = pick(0, 5);
    switch (kind) {
      case 0: case 1: case 2: v = pick(0x20, 0x7E); break;
      case 3: v = pick(0x80, 0xD7FF); break;
      case 4: v = pick(0xE000, 0xFFFD); break;
      case 5: v = pick(0x10000, 0x10FFFF); break;
      case 6: v = pick(0xD800, 0xDFFF); break;
      case 7: v = pick(0xFFFE, 0xFFFF); break;
      case 8: v = pick(0x110000, 0x7FFFFFFF); break;
      default: v = pick(0x80000000u, 0xFFFFFFFFu); break;
    }
    put(in, v, little_endian);
  }
  if (pick(0, 3) == 0) {
    for (std::uint32_t i = pick(1, 3); i > 0; --i) in.push_back(static_cast<unsigned char>(pick(0, 255)));
  }
  return in;
}

std::int32_t random_behaviour(std::mt19937& rng) {
  static constexpr std::int32_t bits[] = {NUL_IS_DATA,      SUBSTITUTE_BAD_INPUT,
                                          DROP_ILLEGAL,     HEX_ILLEGAL,
                                          DROP_NONIDENTICAL, HEX_NONIDENTICAL,
                                          GATED_MODE,       0x00100000};
  std::int32_t word = 0;
  for (const std::int32_t bit : bits) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) word |= bit;
  }
  return word;
}

TEST(Resumption, RandomPiecesAndRoomGiveTheSameResult) {
  std::mt19937 rng(20261220);
  for (int iteration = 0; iteration < 6000; ++iteration) {
    const Bytes input = random_input(rng, iteration % 3 == 0);
    const std::int32_t behaviour = random_behaviour(rng);
    const StreamRun whole = reference(behaviour, input);
    const StreamRun pieces = piecewise(behaviour, input, rng);
    SCOPED_TRACE("behaviour " + std::to_string(behaviour) + " input " + to_hex(input));
    SCOPED_TRACE("calls " + pieces.log);
    ASSERT_EQ(to_hex(pieces.output), to_hex(whole.output));
    ASSERT_EQ(pieces.error, whole.error);
    ASSERT_EQ(pieces.consumed, whole.consumed);
    ASSERT_EQ(pieces.count, whole.count);
  }
}

}  // namespace
}  // namespace icv::test
