// SPDX-License-Identifier: MIT
// The AVX2 restore kernel (see restore.h), built with the AVX2 kernel's
// flags and called only when that kernel may run. Its main step takes
// thirty-two single-unit characters, narrowed as the plain kernel does
// (shift or byte swap, pack, lane permute), and marks the dashes among
// them: no escape can begin in a group unless two dashes follow each other
// within it or just after it, so a step stores a group once it and the
// characters after it show no such pair. The step tests all its
// characters at once, more roughly than the plain kernel (any unit from
// U+D800 up stops it), so that text with no escape costs little more than
// with the plain kernel. A group that fails goes to a step of sixteen
// characters with the exact test, and anything that one refuses (other
// characters, a pair of dashes, the end of the input) goes, a window at a
// time, to an exact tag search and the plain AVX2 kernel up to the escape
// it finds. The end of the input is the main step with masked loads, where
// characters that are not there read as zero, no dash.
//
// A call large enough that the plain kernel streams its output (see
// streams_output) has the main steps stream theirs as well, whole 64-byte
// lines from the output's first line boundary on; with ordinary stores it
// ran at 0.84 of the plain kernel's speed on 16 MiB of prose.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bulk.h"
#include "restore.h"

namespace icv::bulk {

namespace {

constexpr std::size_t GROUP = 128;    // input bytes of the main step
constexpr std::size_t BLOCK = 64;     // input bytes of the exact step
constexpr std::size_t WINDOW = 1024;  // input bytes of one window

inline __m256i load(const unsigned char* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i set16(std::uint32_t v) noexcept {
  return _mm256_set1_epi16(static_cast<short>(v));
}

inline __m256i set32(std::uint32_t v) noexcept {
  return _mm256_set1_epi32(static_cast<int>(v));
}

// The units of sixteen characters (two vectors of input) with their bytes
// in output order; the pack interleaves the 128-bit lanes of a and b.
template <bool LittleEndian>
[[gnu::always_inline]] inline __m256i units_of(__m256i a, __m256i b) noexcept {
  __m256i w;
  if constexpr (LittleEndian) {
    w = _mm256_shuffle_epi8(
        _mm256_packus_epi32(a, b),
        _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5,
                         4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  } else {
    w = _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
  }
  return _mm256_permute4x64_epi64(w, 0xD8);
}

struct Block {
  __m256i units;       // output bytes of the 16 characters
  __m256i bad;         // zero when all of them are plain single units
  std::uint32_t dash;  // bits 2k and 2k + 1: character k may be a dash
};

template <bool LittleEndian>
inline Block block16(const unsigned char* p) noexcept {
  __m256i a = load(p);
  __m256i b = load(p + 32);
  // Each vector loaded once and kept in a register (see restore_avx512.cpp).
  __asm__("" : "+x"(a), "+x"(b));
  // The high half of every character must be zero.
  const __m256i high = _mm256_and_si256(
      _mm256_or_si256(a, b), set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  // Each unit with its bytes in output order; exact once `high` is zero.
  const __m256i w = units_of<LittleEndian>(a, b);
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  const __m256i bad = _mm256_or_si256(
      _mm256_or_si256(
          _mm256_cmpeq_epi16(_mm256_and_si256(w, set16(0x00F8)), set16(0x00D8)),
          _mm256_cmpeq_epi16(_mm256_or_si256(w, set16(0x0100)), set16(0xFFFF))),
      high);
  // The unit 002D in output byte order; a character whose low half is a
  // dash but whose high half is not zero is marked too, which only sends
  // its block to the exact search.
  const auto dash = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(w, set16(0x2D00))));
  return {w, bad, dash};
}

// Thirty-two characters for the main step: their units, and a test of
// all of them that is cheaper than the exact one of block16.
struct Group {
  __m256i units[2];    // output bytes of characters 0-15 and 16-31
  __m256i high;        // zero when no character has a high half
  __m256i top;         // zero when no unit's high byte is D8 or more
  std::uint64_t dash;  // bits 2k and 2k + 1: character k may be a dash
};

// Lanes 0 to n-1 all ones, the rest zero (n up to 8; more counts as 8).
inline __m256i first_lanes(std::size_t n) noexcept {
  return _mm256_cmpgt_epi32(set32(static_cast<std::uint32_t>(std::min<std::size_t>(n, 8))),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The group at `p`, all of it, or with Masked only its first `chars`
// characters (up to 32): the others read as zero, plain characters that
// are no dash, and nothing past them is read.
template <bool LittleEndian, bool Masked = false>
[[gnu::always_inline]] inline Group group32(const unsigned char* p, std::size_t chars = 32) noexcept {
  const auto part = [&](unsigned k) {
    if constexpr (Masked) {
      return _mm256_maskload_epi32(reinterpret_cast<const int*>(p + 32 * k),
                                   first_lanes(chars > 8 * k ? chars - 8 * k : 0));
    } else {
      return load(p + 32 * k);
    }
  };
  __m256i a = part(0);
  __m256i b = part(1);
  __m256i c = part(2);
  __m256i d = part(3);
  // Each vector loaded once and kept in a register (see restore_avx512.cpp).
  __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
  const __m256i w0 = units_of<LittleEndian>(a, b);
  const __m256i w1 = units_of<LittleEndian>(c, d);
  const __m256i high = _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)),
                                        set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  // The high byte of each unit comes first in output order: the even
  // bytes, less D7, are zero only when it is below D8. The odd bytes less
  // nothing are masked off.
  const __m256i top = _mm256_and_si256(
      _mm256_subs_epu8(_mm256_max_epu8(w0, w1), set16(0x00D7)), set16(0x00FF));
  // The unit 002D in output byte order (see block16).
  const auto d0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(w0, set16(0x2D00))));
  const auto d1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(w1, set16(0x2D00))));
  return {{w0, w1}, high, top, d0 | std::uint64_t{d1} << 32};
}

// Whether the group `g` at `p` may be stored: every character a single
// unit below U+D800, and no pair of dashes at characters f and f + 1 for f
// from 0 to 33 (a tag beginning in the group has its dashes at f from 2 to
// 33), the four characters after the group looked at in the input.
template <bool LittleEndian>
inline bool group_ok(const Group& g, __m128i next) noexcept {
  const auto after = static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi32(next, _mm_set1_epi32(static_cast<int>(raw_char<LittleEndian>(CHAR_DASH))))));
  const std::uint64_t d = g.dash;
  const __m256i rough = _mm256_or_si256(g.high, g.top);
  // `after` has four bits a character, `d` two.
  return ((d & (d >> 2 | std::uint64_t{after} << 62)) | (after & (after >> 4) & 0xFF)) == 0 &&
         _mm256_testz_si256(rough, rough) != 0;
}

// The units of the first `n` characters of `g` (up to 32), and not a byte
// more: 32 bytes at a time while whole ones fit, then 16, 8, 4 and 2, the
// shorter pieces from the vector's bytes in memory (masked stores cost far
// more on some CPUs).
inline void store_units(unsigned char* q, const Group& g, std::size_t n) noexcept {
  std::size_t len = 2 * n;
  std::size_t k = 0;
  if (len >= 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), g.units[0]);
    k = 32;
    if (len == 64) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32), g.units[1]);
      return;
    }
  }
  alignas(32) unsigned char units[64];
  _mm256_store_si256(reinterpret_cast<__m256i*>(units), g.units[0]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(units + 32), g.units[1]);
  for (const std::size_t piece : {16u, 8u, 4u, 2u}) {
    if (len - k >= piece) {
      std::memcpy(q + k, units + k, piece);
      k += piece;
    }
  }
}

// The exact tag search (see find_tag_scalar), eight offsets a step while
// all eight may begin an escape, then one at a time.
template <bool LittleEndian>
std::size_t find_tag(const unsigned char* in, std::size_t in_len, std::size_t from,
                     std::size_t to, unsigned tags) noexcept {
  if (tags == 0) return to;
  const std::size_t limit = escape_limit(in_len);
  const std::size_t end = to < limit ? to : limit;
  const __m256i dash = set32(raw_char<LittleEndian>(CHAR_DASH));
  const __m256i first = set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_I : CHAR_N));
  const __m256i second = set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_L : CHAR_I));
  const bool both = tags == (TAG_IL | TAG_NI);
  std::size_t j = from;
  for (; j < end && end - j >= 32; j += 32) {
    const unsigned char* p = in + j;
    const __m256i d = _mm256_and_si256(_mm256_cmpeq_epi32(load(p + 12), dash),
                                       _mm256_cmpeq_epi32(load(p + 8), dash));
    if (_mm256_testz_si256(d, d) != 0) continue;
    const __m256i c0 = load(p);
    const __m256i c1 = load(p + 4);
    __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi32(c0, first), _mm256_cmpeq_epi32(c1, second));
    if (both) {
      hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi32(c0, set32(raw_char<LittleEndian>(CHAR_N))),
                                                  _mm256_cmpeq_epi32(c1, set32(raw_char<LittleEndian>(CHAR_I)))));
    }
    const auto m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(hit, d))));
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
// ordered before anything written after them (sfence).
template <bool LittleEndian, bool Stream>
[[gnu::always_inline]] inline void main_steps(const unsigned char* in, std::size_t in_len,
                                              unsigned char* out, std::size_t out_len,
                                              std::size_t* pi, std::size_t* po) noexcept {
  std::size_t i = *pi;
  std::size_t o = *po;
  // A group is stored once the characters after it have been looked at:
  // they may end a tag that begins in it.
  if (in_len - i >= GROUP + 16 && out_len - o >= 64) {
    std::size_t steps = std::min((in_len - i - 16) / GROUP, (out_len - o) / 64);
    for (; steps != 0; --steps) {
      const Group g = group32<LittleEndian>(in + i);
      if (!group_ok<LittleEndian>(
              g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + GROUP)))) {
        break;
      }
      if constexpr (Stream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + o), g.units[0]);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + o + 32), g.units[1]);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), g.units[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 32), g.units[1]);
      }
      i += GROUP;
      o += 64;
    }
    if constexpr (Stream) _mm_sfence();
  }
  *pi = i;
  *po = o;
}

template <bool LittleEndian>
Progress restore(const unsigned char* in, std::size_t in_len, unsigned char* out,
                 std::size_t out_len, unsigned tags) noexcept {
  const std::size_t whole = in_len / 4 * 4;
  std::size_t i = 0;
  std::size_t o = 0;
  // Decided for the whole call, as the plain kernels decide it.
  const bool stream = streams_output(in_len, out_len);
  while (i < whole) {
    // A large call streams its output (see streams_output) from the first
    // line boundary on, here and wherever the main steps go on after the
    // exact ones; the units in front of it are converted as a short window.
    // An output at an odd address has no unit on a boundary and takes
    // ordinary stores, as does the rest of a call whose head holds a pair.
    if (stream) {
      const std::size_t head = (0 - reinterpret_cast<std::uintptr_t>(out + o)) & 63;
      if (head % 2 == 0 && head != 0 &&
          !restore_window<(LittleEndian ? &avx2_le : &avx2_be), &find_tag<LittleEndian>>(
              in, in_len, out, out_len, 2 * head, tags, &i, &o)) {
        break;
      }
      if ((reinterpret_cast<std::uintptr_t>(out + o) & 63) == 0) {
        main_steps<LittleEndian, true>(in, in_len, out, out_len, &i, &o);
      }
    }
    main_steps<LittleEndian, false>(in, in_len, out, out_len, &i, &o);
    // The end of the input, fewer than 36 characters, when there is room
    // for all of it: at most two masked groups, the characters after each
    // (if any) looked at with a masked load. Only the last group may be
    // partial, so group_ok's look-ahead, which follows a whole group, is
    // right for each: nothing follows a partial one.
    while (whole - i < GROUP + 16 && i < whole && out_len - o >= (whole - i) / 2) {
      const std::size_t left = (whole - i) / 4;
      const std::size_t n = std::min<std::size_t>(left, 32);
      const Group g = group32<LittleEndian, true>(in + i, n);
      const __m128i next = _mm_maskload_epi32(reinterpret_cast<const int*>(in + i + 4 * n),
                                              _mm256_castsi256_si128(first_lanes(left - n)));
      if (!group_ok<LittleEndian>(g, next)) break;
      store_units(out + o, g, n);
      i += 4 * n;
      o += 2 * n;
    }
    if (i == whole) break;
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
        const __m256i bad = _mm256_or_si256(cur.bad, a.bad);
        if (_mm256_testz_si256(bad, bad) == 0 ||
            (((d0 & (d0 >> 2)) | (d1 & (d1 >> 2))) & 0xFFFFFFFF0ull) != 0) {
          break;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), cur.units);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 32), a.units);
        i += 2 * BLOCK;
        o += 64;
        cur = b;
      }
      while (in_len - i >= 2 * BLOCK && out_len - o >= 32) {
        const Block next = block16<LittleEndian>(in + i + BLOCK);
        const std::uint64_t dashes = cur.dash | std::uint64_t{next.dash} << 32;
        // A pair of dashes at characters f and f + 1 with f from 2 to 17:
        // where a tag beginning in `cur` has its dashes.
        if (_mm256_testz_si256(cur.bad, cur.bad) == 0 ||
            (dashes & (dashes >> 2) & 0xFFFFFFFF0ull) != 0) {
          break;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), cur.units);
        i += BLOCK;
        o += 32;
        cur = next;
      }
    }
    if (i == whole) break;
    if (!restore_window<(LittleEndian ? &avx2_le : &avx2_be), &find_tag<LittleEndian>>(
            in, in_len, out, out_len, WINDOW, tags, &i, &o)) {
      break;
    }
  }
  return {i, o};
}

}  // namespace

Progress restore_avx2_be(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return restore<false>(in, in_len, out, out_len, tags);
}

Progress restore_avx2_le(const unsigned char* in, std::size_t in_len,
                         unsigned char* out, std::size_t out_len,
                         unsigned tags) noexcept {
  return restore<true>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
