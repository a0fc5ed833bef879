// SPDX-License-Identifier: MIT
// The 128-bit vector layer for SSE4.1: what the generic kernels
// (kernel_generic.h, restore_generic.h) need of a vector unit, each as the
// one or two SSE instructions that do it. Built into files compiled with
// -msse4.1 only. vec_neon.h is the same layer for Advanced SIMD; a function
// here and its namesake there give the same bytes for every input the
// kernels pass them.
#ifndef ICV_VEC_SSE41_H
#define ICV_VEC_SSE41_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace icv::bulk {

namespace {

struct Sse41 {
  using V = __m128i;
  // A compare's answer is a vector of all-ones or zero lanes, of 16- or
  // 32-bit lanes alike (vec_avx512.h has masks of their own).
  using M16 = V;
  using M32 = V;
  // Bytes in a vector.
  static constexpr unsigned BYTES = 16;

  static V load(const unsigned char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static V load_aligned(const unsigned char* p) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  // The 16 bytes at p as the first 16 of a vector (all of it here; see
  // vec_avx2.h).
  static V load16(const unsigned char* p) noexcept { return load(p); }
  static void store(unsigned char* p, V v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // The first 8, 4 or 2 bytes of `v`, and not a byte more.
  static void store8(unsigned char* p, V v) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
  static void store4(unsigned char* p, V v) noexcept {
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  }
  static void store2(unsigned char* p, V v) noexcept {
    const auto x = static_cast<std::uint16_t>(_mm_extract_epi16(v, 0));
    std::memcpy(p, &x, 2);
  }

  // Keeps `v` in a register as loaded: the compiler would otherwise fold
  // the same load into several instructions, loading it once for each.
  static void pin(V& v) noexcept { __asm__("" : "+x"(v)); }

  static V zero() noexcept { return _mm_setzero_si128(); }
  static V set16(std::uint32_t c) noexcept { return _mm_set1_epi16(static_cast<short>(c)); }
  static V set32(std::uint32_t c) noexcept { return _mm_set1_epi32(static_cast<int>(c)); }

  static V and_(V a, V b) noexcept { return _mm_and_si128(a, b); }
  static V or_(V a, V b) noexcept { return _mm_or_si128(a, b); }
  static V xor_(V a, V b) noexcept { return _mm_xor_si128(a, b); }
  // Nonzero lanes where a & b is not zero: the AND itself, which `any`
  // takes as it is.
  static M32 test32(V a, V b) noexcept { return and_(a, b); }

  static V eq16(V a, V b) noexcept { return _mm_cmpeq_epi16(a, b); }
  static V eq32(V a, V b) noexcept { return _mm_cmpeq_epi32(a, b); }
  // All-ones 32-bit lanes where a > b, signed.
  static V gt32(V a, V b) noexcept { return _mm_cmpgt_epi32(a, b); }
  // All-ones 32-bit lanes where x <= c, unsigned.
  static V at_most32(V x, V c) noexcept { return _mm_cmpeq_epi32(_mm_min_epu32(x, c), x); }

  static V add32(V a, V b) noexcept { return _mm_add_epi32(a, b); }
  static V sub32(V a, V b) noexcept { return _mm_sub_epi32(a, b); }
  template <int N>
  static V shl32(V a) noexcept {
    return _mm_slli_epi32(a, N);
  }
  static V max8(V a, V b) noexcept { return _mm_max_epu8(a, b); }
  // a - b per byte, unsigned, stopping at zero.
  static V sub_sat8(V a, V b) noexcept { return _mm_subs_epu8(a, b); }

  // Each 32-bit lane with its low half from `lo` and its high half from `hi`.
  static V halves(V lo, V hi) noexcept { return _mm_blend_epi16(lo, hi, 0xAA); }
  // Bytes of `b` where `mask` (all-ones or zero lanes) is set, else of `a`.
  static V select(V mask, V a, V b) noexcept { return _mm_blendv_epi8(a, b, mask); }
  // Byte k of the result is byte idx[k] of v, or zero where idx[k] has its
  // top bit set. Indexes from 16 to 127 are never passed.
  static V table(V v, V idx) noexcept { return _mm_shuffle_epi8(v, idx); }
  // Each 32-bit lane with its bytes in the opposite order.
  static V swap32(V v) noexcept {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  }

  // Eight characters, four in `a` and four in `b`, as eight 16-bit units in
  // output byte order (high byte first in memory). Exact when the high half
  // of every character is zero; anything else is caught by the caller's
  // test of that half.
  template <bool LittleEndian>
  static V narrow(V a, V b) noexcept {
    if constexpr (LittleEndian) {
      return _mm_shuffle_epi8(_mm_packus_epi32(a, b),
                              _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    } else {
      return _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
    }
  }

  // A single vector's pack leaves the units in order (see vec_avx2.h).
  template <bool LittleEndian>
  static V narrow_lanes(V a, V b) noexcept {
    return narrow<LittleEndian>(a, b);
  }
  static V in_order(V w) noexcept { return w; }

  // True when any bit of `v` is set.
  static bool any(V v) noexcept { return _mm_testz_si128(v, v) == 0; }
  // Bit k: 32-bit lane k of `v` (all-ones or zero) is set.
  static unsigned mask32(V v) noexcept {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(v)));
  }
  // Bit k: 16-bit lane k of `a` (k < 8) or lane k - 8 of `b` is set, the
  // lanes all-ones or zero.
  static unsigned mask16x2(V a, V b) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
  }
  // The index of the first all-ones 16-bit lane of `v` (lanes all-ones or
  // zero), 8 when there is none.
  static unsigned first16(V v) noexcept {
    return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(v)) | 0x10000u)) / 2;
  }
  // The number of all-ones 16-bit lanes of `m` (lanes all-ones or zero):
  // each such lane as 1, the bytes summed per half (no -mpopcnt here).
  static unsigned count16(V m) noexcept {
    const __m128i s = _mm_sad_epu8(_mm_srli_epi16(m, 15), _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
  }
  // The 16-bit lanes of `b` where `m` (a compare's answer) is set, else of `a`.
  static V select16(V m, V a, V b) noexcept { return select(m, a, b); }
  // Without -mpopcnt a bit count is a library call; the kernels count
  // with a table instead.
  static constexpr bool POPCOUNT = false;

  // The vector as its 128-bit lanes, each a vector of this layer: it is
  // one lane.
  using Lane = Sse41;
  template <unsigned K>
  static V lane(V v) noexcept {
    static_assert(K == 0, "one lane");
    return v;
  }

  // No masked loads: a step at the end of the input is left to the scalar
  // reference (see vec_avx2.h).
  static constexpr bool MASKED_LOAD = false;

  // Partial stores are made of whole 8-, 4- and 2-byte stores, and a
  // mixed step leaves each lane's output in place (see vec_avx512.h).
  static constexpr bool MASKED_STORE = false;
  static constexpr bool PACKED_PAIRS = false;

  // A store that bypasses the caches, to p aligned to BYTES (see
  // vec_avx2.h).
  static void stream(unsigned char* p, V v) noexcept {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static void stream_end() noexcept { _mm_sfence(); }
};

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_VEC_SSE41_H
