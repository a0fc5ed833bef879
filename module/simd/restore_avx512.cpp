// SPDX-License-Identifier: MIT
// The AVX-512 restore kernel (see restore.h), built with the AVX-512 kernel's
// flags and called only when that kernel may run. Its own step takes
// thirty-two single-unit characters, narrowed with one byte permute as the
// plain kernel does, and also marks the dashes among them: no escape can
// begin in a block unless two dashes follow each other within it or just
// after it, so a step stores a block once the next one has been read and
// shows no such pair. The step's tests are as few as the plain kernel's on
// the vector unit that both keep busy: one compare marks units from U+D800
// up, which only then are tested exactly, and the pairs of dashes are found
// in general registers. Anything else (other characters, a pair of dashes,
// the end of the input) goes, a window at a time, to an exact tag search
// with masked loads and the plain AVX-512 kernel up to the escape it finds.
#include <immintrin.h>

#include <algorithm>

#include "bulk.h"
#include "kernel_avx512.h"  // the byte tables and small vector helpers both kernels use
#include "restore.h"

namespace icv::bulk {

namespace {

constexpr std::size_t BLOCK = 128;   // input bytes of one step
constexpr std::size_t WINDOW = 1024;  // input bytes of one window

struct Block {
  __m512i units;   // output bytes of the 32 characters
  __mmask64 rough; // zero when all of them are single units below U+D800
  __mmask64 high;  // the input bytes of the high halves that are not zero
  std::uint32_t dash;  // bit k: character k may be a dash
};

// The step's tests are kept short: a character with a high half, or whose
// unit's high byte is D8 or more, marks the block as rough, and only then
// is it asked exactly whether the unit is a surrogate, U+FFFE or U+FFFF
// (bad_units).
template <bool LittleEndian>
inline Block block32(const unsigned char* p) noexcept {
  __m512i a = load(p);
  __m512i b = load(p + 64);
  // Each vector loaded once and kept in a register: left to itself the
  // compiler loads them again as operands, which costs twice over when the
  // input is not aligned and every load spans two cache lines.
  __asm__("" : "+v"(a), "+v"(b));
  const __mmask64 high = _mm512_test_epi8_mask(
      _mm512_or_si512(a, b), set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  const __m512i w = _mm512_permutex2var_epi8(
      a, load(LittleEndian ? UNITS_LE.bytes : UNITS_BE.bytes), b);
  // The high byte of each unit comes first in output order.
  const __mmask64 rough = _kor_mask64(
      high, _mm512_mask_cmpge_epu8_mask(0x5555555555555555ull, w,
                                        _mm512_set1_epi8(static_cast<char>(0xD8))));
  // The unit 002D in output byte order; a character whose low half is a
  // dash but whose high half is not zero is marked too, which only sends
  // its block to the exact search.
  const __mmask32 dash = _mm512_cmpeq_epi16_mask(w, set16(0x2D00));
  return {w, rough, high, _cvtmask32_u32(dash)};
}

// Units that are surrogates, U+FFFE or U+FFFF (high byte D8..DF, or FF
// with a low byte FE or FF).
inline __mmask32 bad_units(__m512i w) noexcept {
  return _kor_mask32(
      _mm512_cmpeq_epi16_mask(_mm512_and_si512(w, set16(0x00F8)), set16(0x00D8)),
      _mm512_cmpeq_epi16_mask(_mm512_or_si512(w, set16(0x0100)), set16(0xFFFF)));
}

// Whether `cur` may be stored, given the block after it: every character
// a plain single unit, and no pair of dashes where a tag beginning in
// `cur` has its dashes (characters f and f + 1, f from 2 to 33 of the two
// blocks). The quick test answers for almost all text; it also refuses
// blocks with a pair elsewhere in the two and blocks with units from
// U+D800 up, which the exact test then takes.
inline bool quick_ok(const Block& cur, const Block& next) noexcept {
  // In general registers: the vector unit that the tests need is the busy one.
  const std::uint64_t d = cur.dash | std::uint64_t{next.dash} << 32;
  return (d & (d >> 1)) == 0 && _kortestz_mask64_u8(cur.rough, cur.rough);
}

inline bool exact_ok(const Block& cur, const Block& next) noexcept {
  const std::uint64_t d = cur.dash | std::uint64_t{next.dash} << 32;
  return (d & (d >> 1) & 0x3FFFFFFFCull) == 0 && _kortestz_mask64_u8(cur.high, cur.high) &&
         _kortestz_mask32_u8(bad_units(cur.units), bad_units(cur.units));
}

// A character as the 32-bit value its four input bytes make in memory.
template <bool LittleEndian>
constexpr std::uint32_t raw(std::uint32_t c) {
  return LittleEndian ? c : c << 24;
}

// The exact tag search (see find_tag_scalar) sixteen offsets a step; the
// loads are masked to the offsets at which an escape fits, whose four tag
// characters are all within the input.
template <bool LittleEndian>
std::size_t find_tag(const unsigned char* in, std::size_t in_len, std::size_t from,
                     std::size_t to, unsigned tags) noexcept {
  if (tags == 0) return to;
  const std::size_t limit = escape_limit(in_len);
  const std::size_t end = to < limit ? to : limit;
  const __m512i dash = set32(raw<LittleEndian>(CHAR_DASH));
  const __m512i first = set32(raw<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_I : CHAR_N));
  const __m512i second = set32(raw<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_L : CHAR_I));
  const bool both = tags == (TAG_IL | TAG_NI);
  const __m512i n = set32(raw<LittleEndian>(CHAR_N));
  const __m512i i_ = set32(raw<LittleEndian>(CHAR_I));
  for (std::size_t j = from; j < end; j += 64) {
    const std::size_t left = (end - j) / 4;
    const __mmask16 k = left >= 16 ? static_cast<__mmask16>(0xFFFF)
                                   : static_cast<__mmask16>((1u << left) - 1u);
    const unsigned char* p = in + j;
    __mmask16 d = _mm512_mask_cmpeq_epi32_mask(k, _mm512_maskz_loadu_epi32(k, p + 12), dash);
    d = _mm512_mask_cmpeq_epi32_mask(d, _mm512_maskz_loadu_epi32(k, p + 8), dash);
    if (d == 0) continue;
    const __m512i c0 = _mm512_maskz_loadu_epi32(d, p);
    const __m512i c1 = _mm512_maskz_loadu_epi32(d, p + 4);
    __mmask16 hit = _mm512_mask_cmpeq_epi32_mask(_mm512_mask_cmpeq_epi32_mask(d, c0, first), c1,
                                                 second);
    if (both) {
      hit |= _mm512_mask_cmpeq_epi32_mask(_mm512_mask_cmpeq_epi32_mask(d, c0, n), c1, i_);
    }
    if (hit != 0) return j + 4 * static_cast<std::size_t>(__builtin_ctz(hit));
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
    // A block is stored once the one after it has been read: the first
    // characters of that one may end a tag that begins in the first. Two
    // blocks a round, each in turn the one stored and the one read ahead.
    if (in_len - i >= 2 * BLOCK && out_len - o >= 64) {
      std::size_t steps = std::min((in_len - i) / BLOCK - 1, (out_len - o) / 64);
      Block a = block32<LittleEndian>(in + i);
      for (;;) {
        if (steps == 0) break;
        const Block b = block32<LittleEndian>(in + i + BLOCK);
        if (!quick_ok(a, b) && !exact_ok(a, b)) break;
        _mm512_storeu_si512(out + o, a.units);
        i += BLOCK;
        o += 64;
        if (--steps == 0) break;
        a = block32<LittleEndian>(in + i + BLOCK);
        if (!quick_ok(b, a) && !exact_ok(b, a)) break;
        _mm512_storeu_si512(out + o, b.units);
        i += BLOCK;
        o += 64;
        --steps;
      }
    }
    if (i == whole) break;
    if (!restore_window<(LittleEndian ? &avx512_le : &avx512_be), &find_tag<LittleEndian>>(
            in, in_len, out, out_len, WINDOW, tags, &i, &o)) {
      break;
    }
  }
  return {i, o};
}

}  // namespace

Progress restore_avx512_be(const unsigned char* in, std::size_t in_len,
                           unsigned char* out, std::size_t out_len,
                           unsigned tags) noexcept {
  return restore<false>(in, in_len, out, out_len, tags);
}

Progress restore_avx512_le(const unsigned char* in, std::size_t in_len,
                           unsigned char* out, std::size_t out_len,
                           unsigned tags) noexcept {
  return restore<true>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
