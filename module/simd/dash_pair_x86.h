// SPDX-License-Identifier: MIT
// The x86 versions of restore.h's dash_pair_exact() and dash_pair(), for
// the files built with SSE2 (every x86-64 file; on 32-bit x86 the files of
// the x86 kernels and fronts). restore.h includes this file in their place
// of the portable versions; nothing else should.
#ifndef ICV_DASH_PAIR_X86_H
#define ICV_DASH_PAIR_X86_H

#include <emmintrin.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "bulk.h"

namespace icv::bulk {

// Compiled into each including file on its own, as in bulk.h.
namespace {

// True when two dashes follow each other somewhere in the whole characters
// of `in`, as they must where a tag begins; false means no escape can be
// restored there. SSE2, which every x86-64 CPU has: sixteen characters a
// step, one bit each.
template <bool LittleEndian>
inline bool dash_pair_exact(const unsigned char* in, std::size_t in_len) noexcept {
  const __m128i dash = _mm_set1_epi32(static_cast<int>(raw_char<LittleEndian>(CHAR_DASH)));
  const auto eq = [dash](const unsigned char* p) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), dash);
  };
  unsigned carry = 0;  // the last character looked at is a dash
  std::size_t j = 0;
  for (; in_len - j >= 64; j += 64) {
    const unsigned char* p = in + j;
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
        _mm_packs_epi32(eq(p), eq(p + 16)), _mm_packs_epi32(eq(p + 32), eq(p + 48)))));
    if (((m << 1 | carry) & m) != 0) return true;
    carry = m >> 15;
  }
  for (; in_len - j >= 4; j += 4) {
    const unsigned d = load_char<LittleEndian>(in + j) == CHAR_DASH ? 1u : 0u;
    if ((d & carry) != 0) return true;
    carry = d;
  }
  return false;
}

// What dash_pair_exact() answers, for the short calls of the conversion
// call's front. Most of them hold no dash at all (in prose about one
// character in five hundred is one), so this first asks only whether any
// whole character is a dash, a few loads and compares that the last of
// which ends at the last whole character and may overlap the one before;
// only a call with a dash has its pairs looked for. With AVX2 (the fronts
// built for it) eight characters a load, else four.
template <bool LittleEndian>
inline bool dash_pair(const unsigned char* in, std::size_t in_len) noexcept {
  const std::size_t whole = in_len / 4 * 4;
  const auto dash = static_cast<int>(raw_char<LittleEndian>(CHAR_DASH));
  // Laid out for the common short call, of eight to sixty-four characters
  // and with no dash: it runs straight through.
#ifdef __AVX2__
  const auto eq = [d = _mm256_set1_epi32(dash)](const unsigned char* p) {
    return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), d);
  };
  if (__builtin_expect(whole >= 32, 1)) {
    // The first and the last eight characters, then any between.
    __m256i any = _mm256_or_si256(eq(in), eq(in + whole - 32));
    if (__builtin_expect(whole > 64, 0)) {
      for (std::size_t j = 32; j + 32 < whole; j += 32) any = _mm256_or_si256(any, eq(in + j));
    }
    if (__builtin_expect(_mm256_testz_si256(any, any) != 0, 1)) return false;
    return dash_pair_exact<LittleEndian>(in, in_len);
  }
#endif
  const auto eq4 = [d = _mm_set1_epi32(dash)](const unsigned char* p) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), d);
  };
  if (__builtin_expect(whole >= 32, 1)) {
    // The first and the last eight characters, then any between.
    __m128i any = _mm_or_si128(_mm_or_si128(eq4(in), eq4(in + 16)),
                               _mm_or_si128(eq4(in + whole - 32), eq4(in + whole - 16)));
    if (__builtin_expect(whole > 64, 0)) {
      for (std::size_t j = 32; j + 32 < whole; j += 32) {
        any = _mm_or_si128(any, _mm_or_si128(eq4(in + j), eq4(in + j + 16)));
      }
    }
    if (__builtin_expect(_mm_movemask_epi8(any) == 0, 1)) return false;
    return dash_pair_exact<LittleEndian>(in, in_len);
  }
  if (whole >= 16) {
    const __m128i any = _mm_or_si128(eq4(in), eq4(in + whole - 16));
    return _mm_movemask_epi8(any) != 0 && dash_pair_exact<LittleEndian>(in, in_len);
  }
  return dash_pair_exact<LittleEndian>(in, in_len);
}

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_DASH_PAIR_X86_H
