// SPDX-License-Identifier: MIT
// The AVX-512 restore kernel (see restore.h), built with the AVX-512 kernel's
// flags and called only when that kernel may run. Its main step takes
// sixty-four single-unit characters, narrowed with one byte permute per
// thirty-two as the plain kernel does, and also marks the dashes among
// them: no escape can begin in a group unless two dashes follow each other
// within it or just after it, so a step stores a group once the next one
// has been read and shows no such pair. Each step makes one test of all
// its characters at once, in general registers, and one branch: text with
// no escape then costs little more than the plain kernel, whose own test
// the step's replaces. The end of the input is the same step with masked
// loads, where characters that are not there read as zero and so are no
// dashes, which is exact: no escape reaches past the input.
//
// A call large enough that the plain kernel streams its output (see
// streams_output) has the main steps stream theirs as well, whole 64-byte
// lines from the output's first line boundary on; with ordinary stores it
// ran at 0.76 of the plain kernel's speed on 16 MiB of prose.
//
// A group that fails the test goes to a step of thirty-two characters
// that tells exactly whether a tag can begin there, and anything that step
// refuses (other characters, a pair of dashes, little room) goes, a window
// at a time, to an exact tag search with masked loads and the plain
// AVX-512 kernel up to the escape it finds.
//
// The generic restore kernel (restore_generic.h) is built around groups of
// thirty-two characters and blocks of sixteen, one 256-bit vector of units
// or less, and a look-ahead of four characters; at 512 bits a block would be
// half a vector. This kernel's main step, twice as long, tests a group
// together with the next one it has read anyway, in 47 instructions for
// sixty-four characters (0.73 a character, GCC 12's output), so it stays
// written for AVX-512 alone. It takes the
// narrowing indexes from the AVX-512 layer (vec_avx512.h).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "bulk.h"
#include "restore.h"
#include "vec_avx512.h"

namespace icv::bulk {

namespace {

inline __m512i load(const void* p) noexcept { return _mm512_loadu_si512(p); }

inline __m512i set16(std::uint32_t v) noexcept { return Avx512::set16(v); }

inline __m512i set32(std::uint32_t v) noexcept { return Avx512::set32(v); }

// The low `n` bits set, n up to the width (bzhi saturates).
inline std::uint32_t low_bits32(std::size_t n) noexcept {
  return _bzhi_u32(~0u, static_cast<unsigned>(std::min<std::size_t>(n, 32)));
}

// The byte permute's indexes that narrow 32 characters to their units.
const unsigned char* const UNITS_BE = UNIT_INDEX.bytes[0];
const unsigned char* const UNITS_LE = UNIT_INDEX.bytes[1];

constexpr std::size_t GROUP = 256;   // input bytes of the main step
constexpr std::size_t BLOCK = 128;   // input bytes of the exact step
constexpr std::size_t WINDOW = 1024;  // input bytes of one window

// Sixty-four characters: their output bytes, and in general registers
// what the main step tests.
struct Group {
  __m512i units[2];     // output bytes of characters 0-31 and 32-63
  std::uint64_t rough;  // zero when all are single units below U+D800
  std::uint64_t dash;   // bit k: character k may be a dash
};

// The group at `p` of which only the first `chars` characters are there
// (up to 64; masked loads read the others as zero, which look like plain
// characters that are no dash), or all of them with Masked false.
template <bool LittleEndian, bool Masked>
[[gnu::always_inline]] inline Group group64(const unsigned char* p, std::size_t chars,
                                            __m512i index) noexcept {
  const auto part = [&](unsigned k) {
    if constexpr (Masked) {
      const std::size_t n = chars > 16 * k ? chars - 16 * k : 0;
      return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(low_bits32(n)), p + 64 * k);
    } else {
      return load(p + 64 * k);
    }
  };
  __m512i a = part(0);
  __m512i b = part(1);
  __m512i c = part(2);
  __m512i d = part(3);
  // Loaded once and kept in registers (see block32).
  __asm__("" : "+v"(a), "+v"(b), "+v"(c), "+v"(d));
  const __m512i w0 = _mm512_permutex2var_epi8(a, index, b);
  const __m512i w1 = _mm512_permutex2var_epi8(c, index, d);
  // The high halves of all four vectors at once (a bit per four
  // characters), and the high bytes of the units (a bit per pair of
  // characters): only the answer "all clear" needs to be exact.
  const std::uint32_t high = _cvtmask16_u32(_mm512_test_epi32_mask(
      _mm512_ternarylogic_epi32(a, b, _mm512_or_si512(c, d), 0xFE),
      set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu)));
  const std::uint64_t top = _cvtmask64_u64(_mm512_mask_cmpge_epu8_mask(
      0x5555555555555555ull, _mm512_max_epu8(w0, w1), _mm512_set1_epi8(static_cast<char>(0xD8))));
  // The unit 002D in output byte order (see block32).
  const std::uint64_t d0 = _cvtmask32_u32(_mm512_cmpeq_epi16_mask(w0, set16(0x2D00)));
  const std::uint64_t d1 = _cvtmask32_u32(_mm512_cmpeq_epi16_mask(w1, set16(0x2D00)));
  return {{w0, w1}, high | top, d0 | d1 << 32};
}

// Whether `cur` may be stored, given the group after it: every character
// a single unit below U+D800, and no pair of dashes at characters f and
// f + 1 for f from 0 to 65 of the two groups (a tag beginning in `cur` has
// its dashes at f from 2 to 65).
inline bool group_ok(const Group& cur, const Group& next) noexcept {
  const std::uint64_t d = cur.dash;
  const std::uint64_t n = next.dash;
  return (cur.rough | (d & (d >> 1 | n << 63)) | (n & (n >> 1) & 3)) == 0;
}

inline void store_group(unsigned char* q, const Group& g) noexcept {
  _mm512_storeu_si512(q, g.units[0]);
  _mm512_storeu_si512(q + 64, g.units[1]);
}

// The units of the first `chars` characters of `g` (up to 64), and not a
// byte more.
inline void store_units(unsigned char* q, const Group& g, std::size_t chars) noexcept {
  _mm512_mask_storeu_epi16(q, low_bits32(chars), g.units[0]);
  if (chars > 32) _mm512_mask_storeu_epi16(q + 64, low_bits32(chars - 32), g.units[1]);
}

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
      a, load(LittleEndian ? UNITS_LE : UNITS_BE), b);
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

// The exact tag search (see find_tag_scalar) sixteen offsets a step; the
// loads are masked to the offsets at which an escape fits, whose four tag
// characters are all within the input.
template <bool LittleEndian>
std::size_t find_tag(const unsigned char* in, std::size_t in_len, std::size_t from,
                     std::size_t to, unsigned tags) noexcept {
  if (tags == 0) return to;
  const std::size_t limit = escape_limit(in_len);
  const std::size_t end = to < limit ? to : limit;
  const __m512i dash = set32(raw_char<LittleEndian>(CHAR_DASH));
  const __m512i first = set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_I : CHAR_N));
  const __m512i second = set32(raw_char<LittleEndian>((tags & TAG_IL) != 0 ? CHAR_L : CHAR_I));
  const bool both = tags == (TAG_IL | TAG_NI);
  const __m512i n = set32(raw_char<LittleEndian>(CHAR_N));
  const __m512i i_ = set32(raw_char<LittleEndian>(CHAR_I));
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

// The main steps from (*i, *o), as many as the text, the input and the
// room allow; with `Stream`, each group written with streaming stores of
// two whole 64-byte lines, which needs out + *o at the start of a line, and
// ordered before anything written after them (sfence); with `Prefetch`,
// for a large call (PREFETCH_INPUT_BYTES), each step asks for the input
// PREFETCH_AHEAD_BYTES further on, as the other kernels' steps do.
template <bool LittleEndian, bool Stream, bool Prefetch>
[[gnu::always_inline]] inline void main_steps(const unsigned char* in, std::size_t in_len,
                                              unsigned char* out, std::size_t out_len,
                                              __m512i index, std::size_t* pi,
                                              std::size_t* po) noexcept {
  std::size_t i = *pi;
  std::size_t o = *po;
  // A group is stored once the one after it has been read: the first
  // characters of that one may end a tag that begins in the first.
  if (in_len - i >= 2 * GROUP && out_len - o >= 128) {
    std::size_t steps = std::min((in_len - i) / GROUP - 1, (out_len - o) / 128);
    Group cur = group64<LittleEndian, false>(in + i, 64, index);
    for (; steps != 0; --steps) {
      if constexpr (Prefetch) read_lines_ahead(in + i + GROUP, GROUP);
      const Group next = group64<LittleEndian, false>(in + i + GROUP, 64, index);
      if (!group_ok(cur, next)) break;
      if constexpr (Stream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out + o), cur.units[0]);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out + o + 64), cur.units[1]);
      } else {
        store_group(out + o, cur);
      }
      i += GROUP;
      o += 128;
      cur = next;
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
  const __m512i index = load(LittleEndian ? UNITS_LE : UNITS_BE);
  // Decided for the whole call, as the plain kernels decide them.
  const bool stream = streams_output(in_len, out_len);
  const bool ahead = in_len >= PREFETCH_INPUT_BYTES;
  while (i < whole) {
    // A large call streams its output (see streams_output) from the first
    // line boundary on, here and wherever the main steps go on after the
    // exact ones; the units in front of it are converted as a short window.
    // An output at an odd address has no unit on a boundary and takes
    // ordinary stores, as does the rest of a call whose head holds a pair.
    if (stream) {
      const std::size_t head = (0 - reinterpret_cast<std::uintptr_t>(out + o)) & 63;
      if (head % 2 == 0 && head != 0 &&
          !restore_window<(LittleEndian ? &avx512_le : &avx512_be), &find_tag<LittleEndian>>(
              in, in_len, out, out_len, 2 * head, tags, &i, &o)) {
        break;
      }
      if ((reinterpret_cast<std::uintptr_t>(out + o) & 63) == 0) {
        main_steps<LittleEndian, true, true>(in, in_len, out, out_len, index, &i, &o);
      }
    }
    if (ahead) {
      main_steps<LittleEndian, false, true>(in, in_len, out, out_len, index, &i, &o);
    } else {
      main_steps<LittleEndian, false, false>(in, in_len, out, out_len, index, &i, &o);
    }
    // The end of the input, fewer than two groups, when there is room for
    // all of it: the group after the last one is empty.
    if (whole - i < 2 * GROUP && out_len - o >= (whole - i) / 2) {
      const std::size_t chars = (whole - i) / 4;
      const Group none{{_mm512_setzero_si512(), _mm512_setzero_si512()}, 0, 0};
      const Group cur = group64<LittleEndian, true>(in + i, std::min<std::size_t>(chars, 64), index);
      const Group next =
          chars > 64 ? group64<LittleEndian, true>(in + i + GROUP, chars - 64, index) : none;
      if (group_ok(cur, next) && (chars <= 64 || group_ok(next, none))) {
        if (chars > 64) {
          store_group(out + o, cur);
          store_units(out + o + 128, next, chars - 64);
        } else {
          store_units(out + o, cur, chars);
        }
        return {whole, o + 2 * chars};
      }
    }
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
