// SPDX-License-Identifier: MIT
// The 256-bit vector layer for AVX2: the functions of vec_sse41.h over
// vectors twice as wide, for the generic kernels (kernel_generic.h,
// restore_generic.h) built with -mavx2. Where AVX2 works per 128-bit lane
// (pack, byte shuffle), a function says what it gives across the whole
// vector. Built into files compiled with -mavx2 only.
#ifndef ICV_VEC_AVX2_H
#define ICV_VEC_AVX2_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "vec_sse41.h"

namespace icv::bulk {

namespace {

struct Avx2 {
  using V = __m256i;
  // A compare's answer (see vec_sse41.h).
  using M16 = V;
  using M32 = V;
  // Bytes in a vector.
  static constexpr unsigned BYTES = 32;

  static V load(const unsigned char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static V load_aligned(const unsigned char* p) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  // The 16 bytes at p as the first 16 of a vector, the rest zero.
  static V load16(const unsigned char* p) noexcept {
    return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store(unsigned char* p, V v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // The first 8, 4 or 2 bytes of `v`, and not a byte more.
  static void store8(unsigned char* p, V v) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  }
  static void store4(unsigned char* p, V v) noexcept {
    const int x = _mm256_cvtsi256_si32(v);
    std::memcpy(p, &x, 4);
  }
  static void store2(unsigned char* p, V v) noexcept {
    const auto x = static_cast<std::uint16_t>(_mm256_extract_epi16(v, 0));
    std::memcpy(p, &x, 2);
  }

  // Keeps `v` in a register as loaded (see vec_sse41.h).
  static void pin(V& v) noexcept { __asm__("" : "+x"(v)); }

  static V zero() noexcept { return _mm256_setzero_si256(); }
  static V set16(std::uint32_t c) noexcept { return _mm256_set1_epi16(static_cast<short>(c)); }
  static V set32(std::uint32_t c) noexcept { return _mm256_set1_epi32(static_cast<int>(c)); }

  static V and_(V a, V b) noexcept { return _mm256_and_si256(a, b); }
  static V or_(V a, V b) noexcept { return _mm256_or_si256(a, b); }
  static V xor_(V a, V b) noexcept { return _mm256_xor_si256(a, b); }
  // Nonzero lanes where a & b is not zero (see vec_sse41.h).
  static M32 test32(V a, V b) noexcept { return and_(a, b); }

  static V eq16(V a, V b) noexcept { return _mm256_cmpeq_epi16(a, b); }
  static V eq32(V a, V b) noexcept { return _mm256_cmpeq_epi32(a, b); }
  // All-ones 32-bit lanes where a > b, signed.
  static V gt32(V a, V b) noexcept { return _mm256_cmpgt_epi32(a, b); }
  // All-ones 32-bit lanes where x <= c, unsigned.
  static V at_most32(V x, V c) noexcept {
    return _mm256_cmpeq_epi32(_mm256_min_epu32(x, c), x);
  }

  static V add32(V a, V b) noexcept { return _mm256_add_epi32(a, b); }
  static V sub32(V a, V b) noexcept { return _mm256_sub_epi32(a, b); }
  template <int N>
  static V shl32(V a) noexcept {
    return _mm256_slli_epi32(a, N);
  }
  static V max8(V a, V b) noexcept { return _mm256_max_epu8(a, b); }
  // a - b per byte, unsigned, stopping at zero.
  static V sub_sat8(V a, V b) noexcept { return _mm256_subs_epu8(a, b); }

  // Each 32-bit lane with its low half from `lo` and its high half from `hi`.
  static V halves(V lo, V hi) noexcept { return _mm256_blend_epi16(lo, hi, 0xAA); }
  // Bytes of `b` where `mask` (all-ones or zero lanes) is set, else of `a`.
  static V select(V mask, V a, V b) noexcept { return _mm256_blendv_epi8(a, b, mask); }
  // Within each 16-byte half: byte k of the half is byte idx[k] of the
  // same half of v, or zero where idx[k] has its top bit set. Indexes from
  // 16 to 127 are never passed.
  static V table(V v, V idx) noexcept { return _mm256_shuffle_epi8(v, idx); }
  // Each 32-bit lane with its bytes in the opposite order.
  static V swap32(V v) noexcept {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14,
                                                   13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8,
                                                   15, 14, 13, 12));
  }

  // Sixteen characters, eight in `a` and eight in `b`, as sixteen 16-bit
  // units in output byte order (high byte first in memory), in the order
  // the pack leaves them: it works per 128-bit lane, so each lane holds four
  // units of `a` and then four of `b`. Exact when the high half of every
  // character is zero; anything else is caught by the caller's test of
  // that half. A test of the units can be made in this order, with the
  // lane permute that puts them in order (in_order) left off its path.
  template <bool LittleEndian>
  static V narrow_lanes(V a, V b) noexcept {
    if constexpr (LittleEndian) {
      return _mm256_shuffle_epi8(_mm256_packus_epi32(a, b),
                                 _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12,
                                                  15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10,
                                                  13, 12, 15, 14));
    } else {
      return _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
    }
  }
  // The 16-bit lanes of a narrow_lanes result in character order.
  static V in_order(V w) noexcept { return _mm256_permute4x64_epi64(w, 0xD8); }
  // The units of narrow_lanes in character order.
  template <bool LittleEndian>
  static V narrow(V a, V b) noexcept {
    return in_order(narrow_lanes<LittleEndian>(a, b));
  }

  // True when any bit of `v` is set.
  static bool any(V v) noexcept { return _mm256_testz_si256(v, v) == 0; }
  // Bit k: 32-bit lane k of `v` (all-ones or zero) is set.
  static unsigned mask32(V v) noexcept {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
  }
  // Bit k: the top bit of byte k of `v`.
  static std::uint32_t mask8(V v) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
  // Bit k: 16-bit lane k of `a` (k < 16) or lane k - 16 of `b` is set, the
  // lanes all-ones or zero.
  static std::uint32_t mask16x2(V a, V b) noexcept {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
  }
  // The index of the first all-ones 16-bit lane of `v` (lanes all-ones or
  // zero), 16 when there is none.
  static unsigned first16(V v) noexcept {
    const auto m = static_cast<unsigned>(_mm256_movemask_epi8(v));
    return m == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(m)) / 2;
  }
  // The files built with this layer have -mpopcnt.
  static constexpr bool POPCOUNT = true;
  // The number of all-ones 16-bit lanes of `m` (lanes all-ones or zero).
  static unsigned count16(V m) noexcept {
    return static_cast<unsigned>(__builtin_popcount(mask8(m))) / 2;
  }
  // The 16-bit lanes of `b` where `m` (a compare's answer) is set, else of `a`.
  static V select16(V m, V a, V b) noexcept { return select(m, a, b); }

  // The vector as its two 128-bit lanes, each a vector of the SSE4.1
  // layer (VEX-encoded under -mavx2).
  using Lane = Sse41;
  template <unsigned K>
  static Sse41::V lane(V v) noexcept {
    static_assert(K < 2, "two lanes");
    if constexpr (K == 0) {
      return _mm256_castsi256_si128(v);
    } else {
      return _mm256_extracti128_si256(v, 1);
    }
  }

  // Masked loads: the first `n` 32-bit lanes (n up to 8) from p, the rest
  // zero, and nothing past them read, so that the end of the input can be
  // taken by a vector step too.
  static constexpr bool MASKED_LOAD = true;
  static V load_first32(const unsigned char* p, unsigned n) noexcept {
    const V lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)),
                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), lanes);
  }

  // No masked 16-bit stores, and each lane's mixed output in place (see
  // vec_sse41.h).
  static constexpr bool MASKED_STORE = false;
  static constexpr bool PACKED_PAIRS = false;

  // A store that bypasses the caches, to p aligned to BYTES, for output
  // too large to stay in them; stream_end orders such stores before any
  // store that follows.
  static void stream(unsigned char* p, V v) noexcept {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static void stream_end() noexcept { _mm_sfence(); }
};

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_VEC_AVX2_H
