// SPDX-License-Identifier: MIT
// The SSE4.1 restore kernel (see restore.h), built with the SSE4.1 kernel's
// flags and called only when that kernel may run. Its main step takes
// thirty-two single-unit characters, eight at a time narrowed as the plain
// kernel does (shift or byte swap, pack), and marks the dashes among them:
// no escape can begin in a group unless two dashes follow each other
// within it or just after it, so a step stores a group once it and the
// characters after it show no such pair. The step tests all its
// characters at once, more roughly than the plain kernel (any unit from
// U+D800 up stops it), and keeps only one group in registers, of which
// SSE has few: text with no escape then costs no more than with the plain
// kernel. A group that fails goes to a step of sixteen characters with the
// exact test, and anything that one refuses (other characters, a pair of
// dashes, the end of the input) goes, a window at a time, to an exact tag
// search and the plain SSE4.1 kernel up to the escape it finds.
#include <immintrin.h>

#include <algorithm>

#include "bulk.h"
#include "restore.h"

namespace icv::bulk {

namespace {

constexpr std::size_t GROUP = 128;    // input bytes of the main step
constexpr std::size_t BLOCK = 64;     // input bytes of the exact step
constexpr std::size_t WINDOW = 1024;  // input bytes of one window

inline __m128i load(const unsigned char* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i set16(std::uint32_t v) noexcept {
  return _mm_set1_epi16(static_cast<short>(v));
}

inline __m128i set32(std::uint32_t v) noexcept {
  return _mm_set1_epi32(static_cast<int>(v));
}

struct Half {
  __m128i units;       // output bytes of 8 characters
  __m128i bad;         // zero when all of them are plain single units
  std::uint32_t dash;  // bits 2k and 2k + 1: character k may be a dash
};

template <bool LittleEndian>
inline Half half8(const unsigned char* p) noexcept {
  __m128i a = load(p);
  __m128i b = load(p + 16);
  // Each vector loaded once and kept in a register (see restore_avx512.cpp).
  __asm__("" : "+x"(a), "+x"(b));
  // The high half of every character must be zero.
  const __m128i high = _mm_and_si128(
      _mm_or_si128(a, b), set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  // Each unit with its bytes in output order; exact once `high` is zero.
  __m128i w;
  if constexpr (LittleEndian) {
    w = _mm_shuffle_epi8(_mm_packus_epi32(a, b),
                         _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  } else {
    w = _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
  }
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  const __m128i bad = _mm_or_si128(
      _mm_or_si128(
          _mm_cmpeq_epi16(_mm_and_si128(w, set16(0x00F8)), set16(0x00D8)),
          _mm_cmpeq_epi16(_mm_or_si128(w, set16(0x0100)), set16(0xFFFF))),
      high);
  // The unit 002D in output byte order; a character whose low half is a
  // dash but whose high half is not zero is marked too, which only sends
  // its block to the exact search.
  const auto dash = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi16(w, set16(0x2D00))));
  return {w, bad, dash};
}

struct Block {
  __m128i units[2];    // output bytes of the 16 characters
  __m128i bad;         // zero when all of them are plain single units
  std::uint32_t dash;  // bits 2k and 2k + 1: character k may be a dash
};

template <bool LittleEndian>
inline Block block16(const unsigned char* p) noexcept {
  const Half a = half8<LittleEndian>(p);
  const Half b = half8<LittleEndian>(p + 32);
  return {{a.units, b.units}, _mm_or_si128(a.bad, b.bad), a.dash | b.dash << 16};
}

// Thirty-two characters for the main step: their units, and a test of
// all of them that is cheaper than the exact one of half8.
struct Group {
  __m128i units[4];    // output bytes of characters 0-7, 8-15, 16-23, 24-31
  __m128i rough;       // zero when all are single units below U+D800
  std::uint32_t dash;  // bit k: character k may be a dash
};

template <bool LittleEndian>
[[gnu::always_inline]] inline __m128i units_of(const unsigned char* p, __m128i* any) noexcept {
  __m128i a = load(p);
  __m128i b = load(p + 16);
  // Each vector loaded once and kept in a register (see restore_avx512.cpp).
  __asm__("" : "+x"(a), "+x"(b));
  *any = _mm_or_si128(*any, _mm_or_si128(a, b));
  if constexpr (LittleEndian) {
    return _mm_shuffle_epi8(_mm_packus_epi32(a, b),
                            _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  } else {
    return _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
  }
}

// One bit a character of the sixteen in `u` and `v`: whether it may be a
// dash (the unit 002D in output byte order, see half8).
inline std::uint32_t dashes16(__m128i u, __m128i v) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_packs_epi16(_mm_cmpeq_epi16(u, set16(0x2D00)), _mm_cmpeq_epi16(v, set16(0x2D00)))));
}

template <bool LittleEndian>
[[gnu::always_inline]] inline Group group32(const unsigned char* p) noexcept {
  Group g;
  __m128i any = _mm_setzero_si128();
  g.units[0] = units_of<LittleEndian>(p, &any);
  g.units[1] = units_of<LittleEndian>(p + 32, &any);
  const std::uint32_t d0 = dashes16(g.units[0], g.units[1]);
  g.units[2] = units_of<LittleEndian>(p + 64, &any);
  g.units[3] = units_of<LittleEndian>(p + 96, &any);
  const std::uint32_t d1 = dashes16(g.units[2], g.units[3]);
  const __m128i high = _mm_and_si128(any, set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  // The high byte of each unit comes first in output order: the even
  // bytes, less D7, are zero only when it is below D8; the odd ones are
  // masked off.
  const __m128i top = _mm_and_si128(
      _mm_subs_epu8(_mm_max_epu8(_mm_max_epu8(g.units[0], g.units[1]),
                                 _mm_max_epu8(g.units[2], g.units[3])),
                    set16(0x00D7)),
      set16(0x00FF));
  g.rough = _mm_or_si128(high, top);
  g.dash = d0 | d1 << 16;
  return g;
}

// Whether the group `g` at `p` may be stored: every character a single
// unit below U+D800, and no pair of dashes at characters f and f + 1 for f
// from 0 to 33 (a tag beginning in the group has its dashes at f from 2 to
// 33), the four characters after the group looked at in the input.
template <bool LittleEndian>
inline bool group_ok(const Group& g, const unsigned char* p) noexcept {
  const auto after = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(
      _mm_cmpeq_epi32(load(p + GROUP), set32(raw_char<LittleEndian>(CHAR_DASH))))));
  const std::uint64_t x = g.dash | std::uint64_t{after} << 32;
  return (x & (x >> 1) & 0x3FFFFFFFFull) == 0 && _mm_testz_si128(g.rough, g.rough) != 0;
}

// The exact tag search (see find_tag_scalar), four offsets a step while
// all four may begin an escape, then one at a time.
template <bool LittleEndian>
std::size_t find_tag(const unsigned char* in, std::size_t in_len, std::size_t from,
                     std::size_t to, unsigned tags) noexcept {
  if (tags == 0) return to;
  const std::size_t limit = escape_limit(in_len);
  const std::size_t end = to < limit ? to : limit;
  const __m128i dash = set32(raw_char<LittleEndian>(CHAR_DASH));
  const __m128i first = set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_I : CHAR_N));
  const __m128i second = set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_L : CHAR_I));
  const bool both = tags == (TAG_IL | TAG_NI);
  std::size_t j = from;
  for (; j < end && end - j >= 16; j += 16) {
    const unsigned char* p = in + j;
    const __m128i d = _mm_and_si128(_mm_cmpeq_epi32(load(p + 12), dash),
                                       _mm_cmpeq_epi32(load(p + 8), dash));
    if (_mm_testz_si128(d, d) != 0) continue;
    const __m128i c0 = load(p);
    const __m128i c1 = load(p + 4);
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi32(c0, first), _mm_cmpeq_epi32(c1, second));
    if (both) {
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi32(c0, set32(raw_char<LittleEndian>(CHAR_N))),
                                                  _mm_cmpeq_epi32(c1, set32(raw_char<LittleEndian>(CHAR_I)))));
    }
    const auto m = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(hit, d))));
    if (m != 0) return j + 4 * static_cast<std::size_t>(__builtin_ctz(m));
  }
  for (; j < end; j += 4) {
    if (tag_at<LittleEndian>(in + j, tags)) return j;
  }
  return to;
}

template <bool LittleEndian>
Progress restore(const unsigned char* in, std::size_t in_len, unsigned char* out,
                 std::size_t out_len, unsigned tags) noexcept {
  const std::size_t whole = in_len / 4 * 4;
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < whole) {
    // A group is stored once the characters after it have been looked at:
    // they may end a tag that begins in it.
    if (in_len - i >= GROUP + 16 && out_len - o >= 64) {
      std::size_t steps = std::min((in_len - i - 16) / GROUP, (out_len - o) / 64);
      for (; steps != 0; --steps) {
        const Group g = group32<LittleEndian>(in + i);
        if (!group_ok<LittleEndian>(g, in + i)) break;
        for (unsigned k = 0; k < 4; ++k) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 16 * k), g.units[k]);
        }
        i += GROUP;
        o += 64;
      }
    }
    // Two blocks must be there: the one stored and the one after it, whose
    // first characters may end a tag that begins in the first.
    if (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
      Block cur = block16<LittleEndian>(in + i);
      // Two blocks a step while three are there; the step below finds
      // where exactly one of them stops.
      while (in_len - i >= 3 * BLOCK && out_len - o >= 64) {
        const Block a = block16<LittleEndian>(in + i + BLOCK);
        const Block b = block16<LittleEndian>(in + i + 2 * BLOCK);
        const std::uint64_t d0 = cur.dash | std::uint64_t{a.dash} << 32;
        const std::uint64_t d1 = a.dash | std::uint64_t{b.dash} << 32;
        const __m128i bad = _mm_or_si128(cur.bad, a.bad);
        if (_mm_testz_si128(bad, bad) == 0 ||
            (((d0 & (d0 >> 2)) | (d1 & (d1 >> 2))) & 0xFFFFFFFF0ull) != 0) {
          break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), cur.units[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 16), cur.units[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 32), a.units[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 48), a.units[1]);
        i += 2 * BLOCK;
        o += 64;
        cur = b;
      }
      while (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
        const Block next = block16<LittleEndian>(in + i + BLOCK);
        const std::uint64_t dashes = cur.dash | std::uint64_t{next.dash} << 32;
        // A pair of dashes at characters f and f + 1 with f from 2 to 17:
        // where a tag beginning in `cur` has its dashes.
        if (_mm_testz_si128(cur.bad, cur.bad) == 0 ||
            (dashes & (dashes >> 2) & 0xFFFFFFFF0ull) != 0) {
          break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), cur.units[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 16), cur.units[1]);
        i += BLOCK;
        o += 32;
        cur = next;
      }
    }
    if (i == whole) break;
    if (!restore_window<(LittleEndian ? &sse41_le : &sse41_be), &find_tag<LittleEndian>>(
            in, in_len, out, out_len, WINDOW, tags, &i, &o)) {
      break;
    }
  }
  return {i, o};
}

}  // namespace

Progress restore_sse41_be(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return restore<false>(in, in_len, out, out_len, tags);
}

Progress restore_sse41_le(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return restore<true>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
