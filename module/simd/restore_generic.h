// SPDX-License-Identifier: MIT
// The 128-bit restore kernel (see restore.h), written once over a vector
// layer `S` (vec_sse41.h, vec_neon.h) and built with the flags of the plain
// kernel of the same instruction set, whose entry points it calls. Its main
// step takes thirty-two single-unit characters, eight at a time narrowed as
// the plain kernel does, and marks the dashes among them: no escape can
// begin in a group unless two dashes follow each other within it or just
// after it, so a step stores a group once it and the characters after it
// show no such pair. The step tests all its characters at once, more
// roughly than the plain kernel (any unit from U+D800 up stops it), and
// keeps only one group in registers, of which SSE has few: text with no
// escape then costs no more than with the plain kernel. A group that fails
// goes to a step of sixteen characters with the exact test, and anything
// that one refuses (other characters, a pair of dashes, the end of the
// input) goes, a window at a time, to an exact tag search and the plain
// kernel up to the escape it finds.
#ifndef ICV_RESTORE_GENERIC_H
#define ICV_RESTORE_GENERIC_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bulk.h"
#include "restore.h"

namespace icv::bulk {

namespace {

namespace generic_restore {

constexpr std::size_t GROUP = 128;    // input bytes of the main step
constexpr std::size_t BLOCK = 64;     // input bytes of the exact step
constexpr std::size_t WINDOW = 1024;  // input bytes of one window

template <class S>
struct Half {
  typename S::V units;  // output bytes of 8 characters
  typename S::V bad;    // zero when all of them are plain single units
};

template <class S, bool LittleEndian>
inline Half<S> half8(const unsigned char* p) noexcept {
  using V = typename S::V;
  V a = S::load(p);
  V b = S::load(p + 16);
  S::pin(a);
  S::pin(b);
  // The high half of every character must be zero; w is exact once it is.
  const V high = S::and_(S::or_(a, b), S::set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  const V w = S::template narrow<LittleEndian>(a, b);
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  const V bad = S::or_(S::or_(S::eq16(S::and_(w, S::set16(0x00F8)), S::set16(0x00D8)),
                              S::eq16(S::or_(w, S::set16(0x0100)), S::set16(0xFFFF))),
                       high);
  return {w, bad};
}

// One bit a character of the sixteen in `u` and `v`: whether it may be a
// dash, the unit 002D in output byte order. A character whose low half is
// a dash but whose high half is not zero is marked too, which only sends
// its block to the exact search.
template <class S>
inline std::uint32_t dashes16(typename S::V u, typename S::V v) noexcept {
  return S::mask16x2(S::eq16(u, S::set16(0x2D00)), S::eq16(v, S::set16(0x2D00)));
}

template <class S>
struct Block {
  typename S::V units[2];  // output bytes of the 16 characters
  typename S::V bad;       // zero when all of them are plain single units
  std::uint32_t dash;      // bit k: character k may be a dash
};

template <class S, bool LittleEndian>
inline Block<S> block16(const unsigned char* p) noexcept {
  const Half<S> a = half8<S, LittleEndian>(p);
  const Half<S> b = half8<S, LittleEndian>(p + 32);
  return {{a.units, b.units}, S::or_(a.bad, b.bad), dashes16<S>(a.units, b.units)};
}

// Thirty-two characters for the main step: their units, and a test of
// all of them that is cheaper than the exact one of half8.
template <class S>
struct Group {
  typename S::V units[4];  // output bytes of characters 0-7, 8-15, 16-23, 24-31
  typename S::V rough;     // zero when all are single units below U+D800
  std::uint32_t dash;      // bit k: character k may be a dash
};

template <class S, bool LittleEndian>
[[gnu::always_inline]] inline typename S::V units_of(const unsigned char* p,
                                                     typename S::V* any) noexcept {
  typename S::V a = S::load(p);
  typename S::V b = S::load(p + 16);
  S::pin(a);
  S::pin(b);
  *any = S::or_(*any, S::or_(a, b));
  return S::template narrow<LittleEndian>(a, b);
}

template <class S, bool LittleEndian>
[[gnu::always_inline]] inline Group<S> group32(const unsigned char* p) noexcept {
  using V = typename S::V;
  Group<S> g;
  V any = S::zero();
  g.units[0] = units_of<S, LittleEndian>(p, &any);
  g.units[1] = units_of<S, LittleEndian>(p + 32, &any);
  const std::uint32_t d0 = dashes16<S>(g.units[0], g.units[1]);
  g.units[2] = units_of<S, LittleEndian>(p + 64, &any);
  g.units[3] = units_of<S, LittleEndian>(p + 96, &any);
  const std::uint32_t d1 = dashes16<S>(g.units[2], g.units[3]);
  const V high = S::and_(any, S::set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  // The high byte of each unit comes first in output order: the even
  // bytes, less D7, are zero only when it is below D8; the odd ones are
  // masked off.
  const V top = S::and_(S::sub_sat8(S::max8(S::max8(g.units[0], g.units[1]),
                                            S::max8(g.units[2], g.units[3])),
                                    S::set16(0x00D7)),
                        S::set16(0x00FF));
  g.rough = S::or_(high, top);
  g.dash = d0 | d1 << 16;
  return g;
}

// Bit f: characters f and f + 1 of `d` (bit k, character k) may both be
// dashes.
inline std::uint64_t dash_pairs(std::uint64_t d) noexcept { return d & (d >> 1); }

// The pairs at f from 2 to 17 of a block and the one after it: where a tag
// that begins in the block has its dashes.
constexpr std::uint64_t BLOCK_PAIRS = 0x3FFFCull;

// Whether the group `g` at `p` may be stored: every character a single
// unit below U+D800, and no pair of dashes at characters f and f + 1 for f
// from 0 to 33 (a tag beginning in the group has its dashes at f from 2 to
// 33), the four characters after the group looked at in the input.
template <class S, bool LittleEndian>
inline bool group_ok(const Group<S>& g, const unsigned char* p) noexcept {
  const std::uint32_t after =
      S::mask32(S::eq32(S::load(p + GROUP), S::set32(raw_char<LittleEndian>(CHAR_DASH))));
  const std::uint64_t x = g.dash | std::uint64_t{after} << 32;
  return (dash_pairs(x) & 0x3FFFFFFFFull) == 0 && !S::any(g.rough);
}

// The exact tag search (see find_tag_scalar), four offsets a step while
// all four may begin an escape, then one at a time.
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
  for (; j < end && end - j >= 16; j += 16) {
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

// The whole restore kernel; `Plain` is the plain kernel of the same
// instruction set for this byte order.
template <class S, bool LittleEndian, kernel_fn Plain>
Progress restore(const unsigned char* in, std::size_t in_len, unsigned char* out,
                 std::size_t out_len, unsigned tags) noexcept {
  using V = typename S::V;
  const std::size_t whole = in_len / 4 * 4;
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < whole) {
    // A group is stored once the characters after it have been looked at:
    // they may end a tag that begins in it.
    if (in_len - i >= GROUP + 16 && out_len - o >= 64) {
      std::size_t steps = std::min((in_len - i - 16) / GROUP, (out_len - o) / 64);
      for (; steps != 0; --steps) {
        const Group<S> g = group32<S, LittleEndian>(in + i);
        if (!group_ok<S, LittleEndian>(g, in + i)) break;
        for (unsigned k = 0; k < 4; ++k) S::store(out + o + 16 * k, g.units[k]);
        i += GROUP;
        o += 64;
      }
    }
    // Two blocks must be there: the one stored and the one after it, whose
    // first characters may end a tag that begins in the first.
    if (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
      Block<S> cur = block16<S, LittleEndian>(in + i);
      // Two blocks a step while three are there; the step below finds
      // where exactly one of them stops.
      while (in_len - i >= 3 * BLOCK && out_len - o >= 64) {
        const Block<S> a = block16<S, LittleEndian>(in + i + BLOCK);
        const Block<S> b = block16<S, LittleEndian>(in + i + 2 * BLOCK);
        const std::uint64_t d0 = cur.dash | std::uint64_t{a.dash} << 16;
        const std::uint64_t d1 = a.dash | std::uint64_t{b.dash} << 16;
        const V bad = S::or_(cur.bad, a.bad);
        if (S::any(bad) || ((dash_pairs(d0) | dash_pairs(d1)) & BLOCK_PAIRS) != 0) break;
        S::store(out + o, cur.units[0]);
        S::store(out + o + 16, cur.units[1]);
        S::store(out + o + 32, a.units[0]);
        S::store(out + o + 48, a.units[1]);
        i += 2 * BLOCK;
        o += 64;
        cur = b;
      }
      while (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
        const Block<S> next = block16<S, LittleEndian>(in + i + BLOCK);
        const std::uint64_t dashes = cur.dash | std::uint64_t{next.dash} << 16;
        if (S::any(cur.bad) || (dash_pairs(dashes) & BLOCK_PAIRS) != 0) break;
        S::store(out + o, cur.units[0]);
        S::store(out + o + 16, cur.units[1]);
        i += BLOCK;
        o += 32;
        cur = next;
      }
    }
    if (i == whole) break;
    if (!restore_window<Plain, &find_tag<S, LittleEndian>>(in, in_len, out, out_len, WINDOW,
                                                           tags, &i, &o)) {
      break;
    }
  }
  return {i, o};
}

}  // namespace generic_restore

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_RESTORE_GENERIC_H
