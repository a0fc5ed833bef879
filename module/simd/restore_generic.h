// SPDX-License-Identifier: MIT
// The restore kernel (see restore.h), written once over a vector layer `S`
// (vec_sse41.h, vec_avx2.h, vec_neon.h) of 16 or 32 bytes a vector and
// built with the flags of the plain kernel of the same instruction set,
// whose entry points it calls. Its main step takes thirty-two single-unit
// characters, a vector's worth at a time narrowed as the plain kernel does,
// and marks the dashes among them: no escape can begin in a group unless
// two dashes follow each other within it or just after it, so a step
// stores a group once it and the characters after it show no such pair.
// The step tests all its characters at once, more roughly than the plain
// kernel (any unit from U+D800 up stops it), and keeps only one group in
// registers, of which SSE has few: text with no escape then costs no more
// than with the plain kernel. A group that fails goes to a step of sixteen
// characters with the exact test, and anything that one refuses (other
// characters, a pair of dashes, the end of the input) goes, a window at a
// time, to an exact tag search and the plain kernel up to the escape it
// finds. A layer with masked loads (S::MASKED_LOAD) takes the end of the
// input with the main step too, the characters that are not there read as
// zero, no dash.
//
// A call large enough that the plain kernels stream their output (see
// streams_output) has the main steps stream theirs as well, whole 64-byte
// lines from the output's first line boundary on; with ordinary stores the
// AVX2 kernel ran at 0.84 of the plain kernel's speed on 16 MiB of prose.
#ifndef ICV_RESTORE_GENERIC_H
#define ICV_RESTORE_GENERIC_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bulk.h"
#include "restore.h"

namespace icv::bulk {

namespace {

namespace generic_restore {

constexpr std::size_t GROUP = 128;    // input bytes of the main step
constexpr std::size_t BLOCK = 64;     // input bytes of the exact step
constexpr std::size_t WINDOW = 1024;  // input bytes of one window
// Output bytes of a main step, a whole streamed line.
constexpr std::size_t GROUP_OUT = GROUP / 2;

// Vectors of units (output) in a group and in a block: two vectors of
// input narrow to one of units. The loops over them are unrolled: with a
// counter and a branch each, the SSE4.1 main step took 1.6 times the
// instructions (callgrind, 64 KiB of prose).
template <class S>
constexpr std::size_t GROUP_UNITS = GROUP / 2 / S::BYTES;
template <class S>
constexpr std::size_t BLOCK_UNITS = BLOCK / 2 / S::BYTES;

// The units of S::BYTES / 2 characters (two vectors of input at `p`) in
// output byte order, exact once the high half of every character is zero;
// `*any` collects every bit of the input.
template <class S, bool LittleEndian>
[[gnu::always_inline]] inline typename S::V units_of(const unsigned char* p,
                                                     typename S::V* any) noexcept {
  typename S::V a = S::load(p);
  typename S::V b = S::load(p + S::BYTES);
  S::pin(a);
  S::pin(b);
  *any = S::or_(*any, S::or_(a, b));
  return S::template narrow<LittleEndian>(a, b);
}

// Nonzero lanes where a character had a high half, given `any` of its
// input.
template <class S, bool LittleEndian>
inline typename S::V high_halves(typename S::V any) noexcept {
  return S::and_(any, S::set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
}

// All-ones 16-bit lanes where a unit of `w` may be a dash, 002D in output
// byte order. A character whose low half is a dash but whose high half is
// not zero is marked too, which only sends its block to the exact search.
template <class S>
inline typename S::V dash_units(typename S::V w) noexcept {
  return S::eq16(w, S::set16(0x2D00));
}

// Bits a character in the dash masks below. A 128-bit layer packs two
// vectors of eight units into one mask of sixteen bits; a 256-bit one
// takes the byte mask of its vector of sixteen units as it is, two bits a
// character: packing there takes a pack and a lane permute on the shuffle
// units, which the narrowing already keeps busy, where the byte masks take
// two scalar shifts.
template <class S>
constexpr unsigned DASH_BITS = S::BYTES == 16 ? 1 : 2;

// The dash mask of sixteen characters whose units are w[0] (and w[1] on a
// 128-bit layer): bits DASH_BITS * k up: character k may be a dash.
template <class S>
inline std::uint32_t dashes16(const typename S::V* w) noexcept {
  if constexpr (DASH_BITS<S> == 1) {
    return S::mask16x2(dash_units<S>(w[0]), dash_units<S>(w[1]));
  } else {
    return S::mask8(dash_units<S>(w[0]));
  }
}

template <class S>
struct Block {
  typename S::V units[BLOCK_UNITS<S>];  // output bytes of the 16 characters
  typename S::V bad;                    // zero when all of them are plain single units
  std::uint32_t dash;                   // dashes16 of the units
};

template <class S, bool LittleEndian>
inline Block<S> block16(const unsigned char* p) noexcept {
  using V = typename S::V;
  Block<S> b;
  V any = S::zero();
  V bad = S::zero();
  #pragma GCC unroll 4
  for (std::size_t k = 0; k < BLOCK_UNITS<S>; ++k) {
    const V w = units_of<S, LittleEndian>(p + 2 * S::BYTES * k, &any);
    // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
    bad = S::or_(bad, S::or_(S::eq16(S::and_(w, S::set16(0x00F8)), S::set16(0x00D8)),
                             S::eq16(S::or_(w, S::set16(0x0100)), S::set16(0xFFFF))));
    b.units[k] = w;
  }
  b.bad = S::or_(bad, high_halves<S, LittleEndian>(any));
  b.dash = dashes16<S>(b.units);
  return b;
}

// The dash mask of the 32 characters of the block `a` and the one after
// it, `b`.
template <class S>
inline std::uint64_t dashes32(const Block<S>& a, const Block<S>& b) noexcept {
  return a.dash | std::uint64_t{b.dash} << (16 * DASH_BITS<S>);
}

// Thirty-two characters for the main step: their units, and a test of
// all of them that is cheaper than the exact one of block16.
template <class S>
struct Group {
  typename S::V units[GROUP_UNITS<S>];  // output bytes of the 32 characters
  typename S::V rough;                  // zero when all are single units below U+D800
  std::uint64_t dash;                   // the dash mask of the 32 characters
};

// The group at `p`, all of it, or with Masked only its first `chars`
// characters (up to 32): the others read as zero, plain characters that
// are no dash, and nothing past them is read.
template <class S, bool LittleEndian, bool Masked = false>
[[gnu::always_inline]] inline Group<S> group32(const unsigned char* p,
                                               std::size_t chars = 32) noexcept {
  using V = typename S::V;
  constexpr std::size_t LANES = S::BYTES / 4;  // characters a vector of input
  // How many of the characters of the vector of input from character
  // `at` on are there.
  const auto there = [chars](std::size_t at) {
    return static_cast<unsigned>(std::min(chars - std::min(chars, at), std::size_t{LANES}));
  };
  Group<S> g;
  V any = S::zero();
  g.dash = 0;
  #pragma GCC unroll 4
  for (std::size_t k = 0; k < GROUP_UNITS<S>; ++k) {
    if constexpr (Masked) {
      const std::size_t at = 2 * LANES * k;
      V a = S::load_first32(p + 4 * at, there(at));
      V b = S::load_first32(p + 4 * (at + LANES), there(at + LANES));
      S::pin(a);
      S::pin(b);
      any = S::or_(any, S::or_(a, b));
      g.units[k] = S::template narrow<LittleEndian>(a, b);
    } else {
      g.units[k] = units_of<S, LittleEndian>(p + 2 * S::BYTES * k, &any);
    }
    // Each sixteen characters' mask once their units are there.
    if ((k + 1) % BLOCK_UNITS<S> == 0) {
      const std::size_t first = k + 1 - BLOCK_UNITS<S>;
      g.dash |= std::uint64_t{dashes16<S>(g.units + first)}
                << (16 * DASH_BITS<S> * (first / BLOCK_UNITS<S>));
    }
  }
  V top = g.units[0];
  #pragma GCC unroll 4
  for (std::size_t k = 1; k < GROUP_UNITS<S>; ++k) top = S::max8(top, g.units[k]);
  // The high byte of each unit comes first in output order: the even
  // bytes, less D7, are zero only when it is below D8; the odd ones are
  // masked off.
  top = S::and_(S::sub_sat8(top, S::set16(0x00D7)), S::set16(0x00FF));
  g.rough = S::or_(high_halves<S, LittleEndian>(any), top);
  return g;
}

// Bits DASH_BITS * f up: characters f and f + 1 of the dash mask `d` may
// both be dashes.
template <class S>
inline std::uint64_t dash_pairs(std::uint64_t d) noexcept {
  return d & (d >> DASH_BITS<S>);
}

// The bits of the pairs at f from `first` to `last` in dash_pairs.
template <class S>
constexpr std::uint64_t pair_bits(unsigned first, unsigned last) {
  return (~std::uint64_t{0} >> (64 - DASH_BITS<S> * (last - first + 1))) << (DASH_BITS<S> * first);
}

// The pairs at f from 2 to 17 of a block and the one after it: where a tag
// that begins in the block has its dashes.
template <class S>
constexpr std::uint64_t BLOCK_PAIRS = pair_bits<S>(2, 17);

// Whether the group `g` may be stored: every character a single unit below
// U+D800, and no pair of dashes at characters f and f + 1 for f from 0 to
// 33 (a tag beginning in the group has its dashes at f from 2 to 33), the
// up to four characters after the group in the first lanes of `next` (the
// others zero).
template <class S, bool LittleEndian>
inline bool group_ok(const Group<S>& g, typename S::V next) noexcept {
  // Bit k: character 32 + k is a dash.
  const std::uint32_t after = S::mask32(S::eq32(next, S::set32(raw_char<LittleEndian>(CHAR_DASH))));
  std::uint64_t pairs;
  if constexpr (DASH_BITS<S> == 1) {
    const std::uint64_t x = g.dash | std::uint64_t{after} << 32;
    pairs = dash_pairs<S>(x) & pair_bits<S>(0, 33);
  } else {
    // The group's mask fills all 64 bits: character 32 is shifted in at
    // its top for the pair at 31, and the pairs at 32 and 33 are looked at
    // apart from it.
    pairs = (g.dash & (g.dash >> 2 | std::uint64_t{after} << 63)) | (after & after >> 1 & 3u);
  }
  return pairs == 0 && !S::any(g.rough);
}

// The units of the first `n` characters of `g` (up to 32), and not a byte
// more: whole vectors while they fit, then 16, 8, 4 and 2 bytes from the
// units in memory (masked stores cost far more on some CPUs).
template <class S>
inline void store_units(unsigned char* q, const Group<S>& g, std::size_t n) noexcept {
  const std::size_t len = 2 * n;
  std::size_t k = 0;
  for (; len - k >= S::BYTES; k += S::BYTES) S::store(q + k, g.units[k / S::BYTES]);
  if (k == len) return;
  alignas(S::BYTES) unsigned char units[GROUP_OUT];
  #pragma GCC unroll 4
  for (std::size_t v = 0; v < GROUP_UNITS<S>; ++v) S::store(units + S::BYTES * v, g.units[v]);
  for (const std::size_t piece : {16u, 8u, 4u, 2u}) {
    if (len - k >= piece) {
      std::memcpy(q + k, units + k, piece);
      k += piece;
    }
  }
}

// The exact tag search (see find_tag_scalar), a vector's worth of offsets
// a step while all of them may begin an escape, then one at a time.
template <class S, bool LittleEndian>
std::size_t find_tag(const unsigned char* in, std::size_t in_len, std::size_t from,
                     std::size_t to, unsigned tags) noexcept {
  using V = typename S::V;
  if (tags == 0) return to;
  const std::size_t limit = escape_limit(in_len);
  const std::size_t end = to < limit ? to : limit;
  const V dash = S::set32(raw_char<LittleEndian>(CHAR_DASH));
  const V first = S::set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_I : CHAR_N));
  const V second = S::set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_L : CHAR_I));
  const bool both = tags == (TAG_IL | TAG_NI);
  std::size_t j = from;
  for (; j < end && end - j >= S::BYTES; j += S::BYTES) {
    const unsigned char* p = in + j;
    const V d = S::and_(S::eq32(S::load(p + 12), dash), S::eq32(S::load(p + 8), dash));
    if (!S::any(d)) continue;
    const V c0 = S::load(p);
    const V c1 = S::load(p + 4);
    V hit = S::and_(S::eq32(c0, first), S::eq32(c1, second));
    if (both) {
      hit = S::or_(hit, S::and_(S::eq32(c0, S::set32(raw_char<LittleEndian>(CHAR_N))),
                                S::eq32(c1, S::set32(raw_char<LittleEndian>(CHAR_I)))));
    }
    const unsigned m = S::mask32(S::and_(hit, d));
    if (m != 0) return j + 4 * static_cast<std::size_t>(__builtin_ctz(m));
  }
  for (; j < end; j += 4) {
    if (tag_at<LittleEndian>(in + j, tags)) return j;
  }
  return to;
}

// The main steps from (*i, *o), as many as the text, the input and the
// room allow; with `Stream`, each group written with streaming stores of
// one whole 64-byte line, which needs out + *o at the start of a line, and
// ordered before anything written after them; with `Prefetch`, for a
// large call (PREFETCH_INPUT_BYTES), each step asks for the input
// PREFETCH_AHEAD_BYTES further on, as the plain kernels' steps do.
template <class S, bool LittleEndian, bool Stream, bool Prefetch>
[[gnu::always_inline]] inline void main_steps(const unsigned char* in, std::size_t in_len,
                                              unsigned char* out, std::size_t out_len,
                                              std::size_t* pi, std::size_t* po) noexcept {
  std::size_t i = *pi;
  std::size_t o = *po;
  // A group is stored once the characters after it have been looked at:
  // they may end a tag that begins in it.
  if (in_len - i >= GROUP + 16 && out_len - o >= GROUP_OUT) {
    std::size_t steps = std::min((in_len - i - 16) / GROUP, (out_len - o) / GROUP_OUT);
    for (; steps != 0; --steps) {
      if constexpr (Prefetch) read_lines_ahead(in + i, GROUP);
      const Group<S> g = group32<S, LittleEndian>(in + i);
      if (!group_ok<S, LittleEndian>(g, S::load16(in + i + GROUP))) break;
      #pragma GCC unroll 4
      for (std::size_t k = 0; k < GROUP_UNITS<S>; ++k) {
        if constexpr (Stream) {
          S::stream(out + o + S::BYTES * k, g.units[k]);
        } else {
          S::store(out + o + S::BYTES * k, g.units[k]);
        }
      }
      i += GROUP;
      o += GROUP_OUT;
    }
    if constexpr (Stream) S::stream_end();
  }
  *pi = i;
  *po = o;
}

// The whole restore kernel; `Plain` is the plain kernel of the same
// instruction set for this byte order. On a 64-byte boundary, so that
// where its loop falls does not move with the code linked in front of it:
// moved by code added elsewhere in the module, AVX2 and SSE4.1 converted
// 64 KiB of big-endian prose 4-6% slower, with the same instructions.
template <class S, bool LittleEndian, kernel_fn Plain>
[[gnu::aligned(64)]] Progress restore(const unsigned char* in, std::size_t in_len,
                                      unsigned char* out, std::size_t out_len,
                                      unsigned tags) noexcept {
  using V = typename S::V;
  constexpr auto find = &find_tag<S, LittleEndian>;
  const std::size_t whole = in_len / 4 * 4;
  std::size_t i = 0;
  std::size_t o = 0;
  // Decided for the whole call, as the plain kernels decide them.
  const bool stream = streams_output(in_len, out_len);
  const bool ahead = in_len >= PREFETCH_INPUT_BYTES;
  while (i < whole) {
    // A large call streams its output from the first line boundary on,
    // here and wherever the main steps go on after the exact ones; the
    // units in front of it are converted as a short window. An output at
    // an odd address has no unit on a boundary and takes ordinary stores,
    // as does the rest of a call whose head holds a pair.
    if (stream) {
      const std::size_t head = (0 - reinterpret_cast<std::uintptr_t>(out + o)) & (GROUP_OUT - 1);
      if (head % 2 == 0 && head != 0 &&
          !restore_window<Plain, find>(in, in_len, out, out_len, 2 * head, tags, &i, &o)) {
        break;
      }
      if ((reinterpret_cast<std::uintptr_t>(out + o) & (GROUP_OUT - 1)) == 0) {
        main_steps<S, LittleEndian, true, true>(in, in_len, out, out_len, &i, &o);
      }
    }
    if (ahead) {
      main_steps<S, LittleEndian, false, true>(in, in_len, out, out_len, &i, &o);
    } else {
      main_steps<S, LittleEndian, false, false>(in, in_len, out, out_len, &i, &o);
    }
    if constexpr (S::MASKED_LOAD) {
      // The end of the input, fewer than 36 characters, when there is room
      // for all of it: at most two masked groups, the characters after
      // each (if any) looked at with a masked load. Only the last group may
      // be partial, so group_ok's look-ahead, which follows a whole group,
      // is right for each: nothing follows a partial one.
      while (whole - i < GROUP + 16 && i < whole && out_len - o >= (whole - i) / 2) {
        const std::size_t left = (whole - i) / 4;
        const std::size_t n = std::min<std::size_t>(left, 32);
        const Group<S> g = group32<S, LittleEndian, true>(in + i, n);
        const V next = S::load_first32(in + i + 4 * n,
                                       static_cast<unsigned>(std::min<std::size_t>(left - n, 4)));
        if (!group_ok<S, LittleEndian>(g, next)) break;
        store_units<S>(out + o, g, n);
        i += 4 * n;
        o += 2 * n;
      }
    }
    if (i == whole) break;
    // Two blocks must be there: the one stored and the one after it, whose
    // first characters may end a tag that begins in the first.
    if (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
      Block<S> cur = block16<S, LittleEndian>(in + i);
      // Two blocks a step while three are there; the step below finds
      // where exactly one of them stops.
      while (in_len - i >= 3 * BLOCK && out_len - o >= 64) {
        const Block<S> a = block16<S, LittleEndian>(in + i + BLOCK);
        const Block<S> b = block16<S, LittleEndian>(in + i + 2 * BLOCK);
        const std::uint64_t d0 = dashes32<S>(cur, a);
        const std::uint64_t d1 = dashes32<S>(a, b);
        const V bad = S::or_(cur.bad, a.bad);
        if (S::any(bad) || ((dash_pairs<S>(d0) | dash_pairs<S>(d1)) & BLOCK_PAIRS<S>) != 0) {
          break;
        }
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < BLOCK_UNITS<S>; ++k) {
          S::store(out + o + S::BYTES * k, cur.units[k]);
        }
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < BLOCK_UNITS<S>; ++k) {
          S::store(out + o + 32 + S::BYTES * k, a.units[k]);
        }
        i += 2 * BLOCK;
        o += 64;
        cur = b;
      }
      while (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
        const Block<S> next = block16<S, LittleEndian>(in + i + BLOCK);
        if (S::any(cur.bad) || (dash_pairs<S>(dashes32<S>(cur, next)) & BLOCK_PAIRS<S>) != 0) {
          break;
        }
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < BLOCK_UNITS<S>; ++k) {
          S::store(out + o + S::BYTES * k, cur.units[k]);
        }
        i += BLOCK;
        o += 32;
        cur = next;
      }
    }
    if (i == whole) break;
    if (!restore_window<Plain, find>(in, in_len, out, out_len, WINDOW, tags, &i, &o)) break;
  }
  return {i, o};
}

}  // namespace generic_restore

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_RESTORE_GENERIC_H
