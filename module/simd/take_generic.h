// SPDX-License-Identifier: MIT
// The generic kernel's illegal_fn (bulk.h): its single-unit steps for a
// call whose options drop or replace every illegal character one unit
// would hold (a surrogate, U+FFFE, U+FFFF). Without them each such
// character stops the kernel, the dispatch takes it and the kernel starts
// again after it; the loop's exit there is a branch that the CPU cannot
// predict in text it has not seen, and on AMD EPYC (Zen 3) it cost 22-25 ns
// a character (icv_stop_cost), as long as converting a hundred plain ones.
// Here a step replaces them by U+FFFD with a select of 16-bit lanes, or
// drops them: on a layer with a 16-bit compress and masked stores
// (S::PACKED_PAIRS, S::MASKED_STORE) with those, elsewhere one 128-bit lane
// at a time with a table shuffle (drop_lane). The steps stop only at a
// character above U+FFFF or where fewer than a whole step of input or room
// is left, and leave the rest to the kernel.
//
// Every function is inline, in an unnamed namespace, as in
// kernel_generic.h.
#ifndef ICV_TAKE_GENERIC_H
#define ICV_TAKE_GENERIC_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bulk.h"
#include "kernel_generic.h"

namespace icv::bulk {

namespace {

namespace generic {

// U+FFFD in every 16-bit lane of the widest vector, high byte first in
// memory as the output is: bytes, so that it is right whatever the
// machine's byte order.
struct ReplacementUnits {
  alignas(64) unsigned char bytes[64];
};

constexpr ReplacementUnits make_replacement_units() {
  ReplacementUnits t{};
  for (unsigned k = 0; k < 64; k += 2) {
    t.bytes[k] = static_cast<unsigned char>(REPLACEMENT_CHAR >> 8);
    t.bytes[k + 1] = static_cast<unsigned char>(REPLACEMENT_CHAR);
  }
  return t;
}

constexpr ReplacementUnits REPLACEMENT_UNITS = make_replacement_units();

// The shuffles of the drop steps for one 128-bit lane of eight units:
// front[m], for the mask m of the units kept (bit j for unit j), moves them,
// in order, to the front of the lane (0x80 zeroes the bytes after them),
// and kept[m] is their number.
struct DropShuffle {
  alignas(16) unsigned char front[256][16];
  unsigned char kept[256];
};

constexpr DropShuffle make_drop_shuffle() {
  DropShuffle t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if (((m >> j) & 1u) == 0) continue;
      t.front[m][2 * k] = static_cast<unsigned char>(2 * j);
      t.front[m][2 * k + 1] = static_cast<unsigned char>(2 * j + 1);
      ++k;
    }
    t.kept[m] = static_cast<unsigned char>(k);
    for (unsigned b = 2 * k; b < 16; ++b) t.front[m][b] = 0x80;
  }
  return t;
}

constexpr DropShuffle DROP_SHUFFLE = make_drop_shuffle();

// The drop steps on a layer without a 16-bit compress, one 128-bit lane
// (layer L) of eight units at a time: each lane's kept units packed at its
// front, and written one lane late, when the next lane's are known. A lane
// is then stored whole, 16 bytes, where the next lane's units reach past
// its own (eight units between the two): the next lane's store, whole or
// exact, writes over the bytes past its units before the steps return.
// Elsewhere, and for the last lane, an exact store. So nothing is written
// past the output the steps report, without a store whose length is the
// data's on every lane.
template <class L>
struct HeldLane {
  typename L::V units;  // kept units, at the front
  unsigned kept;        // their number
  unsigned char* q;     // where they go
};

// Takes the lane `u` (eight units in order) of which those in `keep` (eight
// bits) are kept: writes the held lane, and holds this one after it.
template <class L>
inline void drop_lane(HeldLane<L>& h, typename L::V u, unsigned keep) noexcept {
  const unsigned k = DROP_SHUFFLE.kept[keep];
  if (h.kept + k >= 8) {
    L::store(h.q, h.units);
  } else {
    store_exact<L>(h.q, h.units, 2 * h.kept);
  }
  h.q += 2 * h.kept;
  h.units = L::table(u, L::load_aligned(DROP_SHUFFLE.front[keep]));
  h.kept = k;
}

// A layer drops with a 16-bit compress and masked stores, or else one
// 128-bit lane (S::Lane) at a time.
template <class S>
constexpr bool COMPRESSES = S::PACKED_PAIRS && S::MASKED_STORE;

template <class S, bool = COMPRESSES<S>>
struct DropLane {
  using L = typename S::Lane;
};
template <class S>
struct DropLane<S, true> {
  using L = S;  // not used
};

// The least input left for which a front has its kernel replace illegal
// characters in these steps, and drop them. Where a step costs too much
// more than one of plain units, only calls of a megabyte or more
// (PREFETCH_INPUT_BYTES) gain; in smaller ones the benchmark converts the
// same text again and again, and the CPU learns the branches that stop the
// kernel at those characters. On AMD EPYC, text with one in a hundred:
// - a drop one lane at a time, two and a half times the instructions of a
//   step of plain units: with AVX2, 26% faster at 16 MiB and 19-25%
//   slower at 4 and 64 KiB;
// - a replacement on a 128-bit layer, whose steps take eight characters:
//   with SSE4.1, 55% faster at 16 MiB and 4-12% slower in little-endian
//   calls of 1 to 64 KiB (AVX2 gained from calls of 1 KiB on).
// With a compress, a drop costs a few instructions a step, as a
// replacement does.
template <class S>
constexpr std::size_t TAKE_REPLACE_MIN_BYTES = S::BYTES > 16 ? TAKE_MIN_BYTES : PREFETCH_INPUT_BYTES;
template <class S>
constexpr std::size_t TAKE_DROP_MIN_BYTES = COMPRESSES<S> ? TAKE_MIN_BYTES : PREFETCH_INPUT_BYTES;

// The steps of a call that streams its output return to the kernel after
// this many steps in a row with no illegal character; elsewhere they never
// do.
template <class S>
inline std::size_t plain_steps_limit(std::size_t in_len, std::size_t out_len) noexcept {
  return streams_output(in_len, out_len) ? TAKE_PLAIN_BYTES / S::BYTES : SIZE_MAX;
}

// The plain steps in a row after one more step, `clean` if it held no
// illegal character: without a branch, which on such text the CPU could not
// predict (the compilers make one of the plain conditional).
inline std::size_t plain_steps(std::size_t plain, bool clean) noexcept {
  return (plain + 1) & (std::size_t{0} - std::size_t{clean});
}

// The steps for IllegalUnits::replace, from the start of the call: each
// illegal unit becomes U+FFFD and is counted in *replaced. `Large`, a call
// of PREFETCH_INPUT_BYTES or more: its steps read ahead, and in a call
// that streams they return after a run of plain steps.
template <class S, bool LittleEndian, bool Large>
Progress replace_steps(const unsigned char* in, std::size_t in_len, unsigned char* out,
                       std::size_t out_len, std::size_t* replaced) noexcept {
  using V = typename S::V;
  const UnitTest<S> t = unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP});
  const V replacement = S::load_aligned(REPLACEMENT_UNITS.bytes);
  const std::size_t limit = Large ? plain_steps_limit<S>(in_len, out_len) : SIZE_MAX;
  std::size_t steps = std::min(in_len / (2 * S::BYTES), out_len / S::BYTES);
  const unsigned char* p = in;
  unsigned char* q = out;
  std::size_t n = 0;
  std::size_t plain = 0;
  for (; steps != 0; --steps) {
    read_ahead<S, Large>(p);
    const V a = S::load(p);
    const V b = S::load(p + S::BYTES);
    if (S::any(S::test32(S::or_(a, b), t.high))) break;
    const V u = S::template narrow<LittleEndian>(a, b);
    const typename S::M16 bad = illegal_units16<S>(u, t);
    const unsigned k = S::count16(bad);
    S::store(q, S::select16(bad, u, replacement));
    n += k;
    p += 2 * S::BYTES;
    q += S::BYTES;
    if constexpr (Large) {
      plain = plain_steps(plain, k == 0);
      if (plain == limit) break;
    }
  }
  *replaced += n;
  return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out)};
}

// The steps for IllegalUnits::drop, as replace_steps.
template <class S, bool LittleEndian, bool Large>
Progress drop_steps(const unsigned char* in, std::size_t in_len, unsigned char* out,
                    std::size_t out_len) noexcept {
  using V = typename S::V;
  const UnitTest<S> t = unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP});
  const std::size_t limit = Large ? plain_steps_limit<S>(in_len, out_len) : SIZE_MAX;
  std::size_t steps = std::min(in_len / (2 * S::BYTES), out_len / S::BYTES);
  const unsigned char* p = in;
  unsigned char* q = out;
  std::size_t plain = 0;
  [[maybe_unused]] HeldLane<typename DropLane<S>::L> held{DropLane<S>::L::zero(), 0, out};
  for (; steps != 0; --steps) {
    read_ahead<S, Large>(p);
    const V a = S::load(p);
    const V b = S::load(p + S::BYTES);
    if (S::any(S::test32(S::or_(a, b), t.high))) break;
    const V u = S::template narrow<LittleEndian>(a, b);
    const typename S::M16 bad = illegal_units16<S>(u, t);
    bool clean = false;
    if constexpr (COMPRESSES<S>) {
      const unsigned k = S::count16(bad);
      const unsigned kept = S::BYTES / 2 - k;
      S::store_first16(q, S::compress16(u, bad), kept);
      q += 2 * kept;
      clean = k == 0;
    } else {
      using L = typename S::Lane;
      const unsigned m = S::mask16x2(bad, S::zero());
      drop_lane<L>(held, S::template lane<0>(u), ~m & 0xFFu);
      if constexpr (LANES<S> == 2) drop_lane<L>(held, S::template lane<1>(u), ~m >> 8 & 0xFFu);
      clean = m == 0;
    }
    p += 2 * S::BYTES;
    if constexpr (Large) {
      plain = plain_steps(plain, clean);
      if (plain == limit) break;
    }
  }
  if constexpr (!COMPRESSES<S>) {
    store_exact<typename S::Lane>(held.q, held.units, 2 * held.kept);
    q = held.q + 2 * held.kept;
  }
  return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out)};
}

// The kernel's illegal_fn.
template <class S, bool LittleEndian>
Progress take(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  const bool large = in_len >= PREFETCH_INPUT_BYTES;
  if (rule == IllegalUnits::replace) {
    return large ? replace_steps<S, LittleEndian, true>(in, in_len, out, out_len, replaced)
                 : replace_steps<S, LittleEndian, false>(in, in_len, out, out_len, replaced);
  }
  if (rule == IllegalUnits::drop) {
    return large ? drop_steps<S, LittleEndian, true>(in, in_len, out, out_len)
                 : drop_steps<S, LittleEndian, false>(in, in_len, out, out_len);
  }
  return take_scalar<LittleEndian>(in, in_len, out, out_len, rule, replaced);
}

}  // namespace generic

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_TAKE_GENERIC_H
