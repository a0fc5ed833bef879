// SPDX-License-Identifier: MIT
// The 512-bit vector layer for AVX-512 (F, BW, VL, VBMI, VBMI2), for the
// generic kernels (kernel_generic.h, restore_generic.h) built with those
// flags. It differs from the 128- and 256-bit layers where the instruction
// set does:
// - Compares give mask registers, one bit a lane, not vectors: M16 and M32
//   are the masks of 16- and 32-bit lanes (__mmask32, __mmask16), and the
//   few things the kernels do with a compare's answer (or, any, its bits,
//   the first set lane) are done on them, so that it stays in a mask
//   register and needs no movemask.
// - The narrowing of two vectors of characters is one two-source byte
//   permute that also puts each unit's bytes in output order: the units
//   come in character order, and in_order is nothing.
// - Exact partial stores are masked stores (MASKED_STORE), which write no
//   byte outside their mask and never fault there.
// - A mixed step packs its output with a compress of 16-bit units
//   (PACKED_PAIRS): one vector of output bytes in order, where the other
//   layers leave each 128-bit lane's output in place.
// Built into files compiled with the AVX-512 kernel's flags only.
#ifndef ICV_VEC_AVX512_H
#define ICV_VEC_AVX512_H

#include <immintrin.h>

#include <cstdint>

#include "unit_index.h"

namespace icv::bulk {

namespace {

struct Avx512 {
  using V = __m512i;
  // Masks of the 16- and 32-bit lanes of a vector, a bit a lane.
  using M16 = __mmask32;
  using M32 = __mmask16;
  // Bytes in a vector.
  static constexpr unsigned BYTES = 64;

  // Kept in a register as loaded (pin): left to itself the compiler
  // loads a vector again for each instruction that uses it, which costs
  // twice over when the input is not aligned and every load spans two
  // cache lines.
  static V load(const unsigned char* p) noexcept {
    V v = _mm512_loadu_si512(p);
    pin(v);
    return v;
  }
  static V load_aligned(const unsigned char* p) noexcept { return _mm512_load_si512(p); }
  // The 16 bytes at p as the first 16 of a vector, the rest zero.
  static V load16(const unsigned char* p) noexcept {
    return _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store(unsigned char* p, V v) noexcept { _mm512_storeu_si512(p, v); }

  // Keeps `v` in a register as loaded (see vec_sse41.h).
  static void pin(V& v) noexcept { __asm__("" : "+v"(v)); }

  static V zero() noexcept { return _mm512_setzero_si512(); }
  static V set16(std::uint32_t c) noexcept { return _mm512_set1_epi16(static_cast<short>(c)); }
  static V set32(std::uint32_t c) noexcept { return _mm512_set1_epi32(static_cast<int>(c)); }

  static V and_(V a, V b) noexcept { return _mm512_and_si512(a, b); }
  static V or_(V a, V b) noexcept { return _mm512_or_si512(a, b); }
  static V xor_(V a, V b) noexcept { return _mm512_xor_si512(a, b); }

  static M16 eq16(V a, V b) noexcept { return _mm512_cmpeq_epi16_mask(a, b); }
  static M32 eq32(V a, V b) noexcept { return _mm512_cmpeq_epi32_mask(a, b); }
  // The 32-bit lanes where a > b, signed.
  static M32 gt32(V a, V b) noexcept { return _mm512_cmpgt_epi32_mask(a, b); }
  // The 32-bit lanes where x <= c, unsigned.
  static M32 at_most32(V x, V c) noexcept { return _mm512_cmple_epu32_mask(x, c); }
  // The 32-bit lanes where a & b is not zero: where the other layers take
  // the AND itself as the answer.
  static M32 test32(V a, V b) noexcept { return _mm512_test_epi32_mask(a, b); }

  static M16 or_(M16 a, M16 b) noexcept { return _kor_mask32(a, b); }
  static M32 or_(M32 a, M32 b) noexcept { return _kor_mask16(a, b); }
  // A unit test and a character test of the same two vectors of input
  // joined for `any` alone: bit k of `c` (character k or k + 16) lands on
  // unit k, which tells that something is set and no more.
  static M16 or_(M16 u, M32 c) noexcept { return _kor_mask32(u, _mm512_kunpackw(c, c)); }

  static V add32(V a, V b) noexcept { return _mm512_add_epi32(a, b); }
  static V sub32(V a, V b) noexcept { return _mm512_sub_epi32(a, b); }
  // The masked form with every lane set is the plain shift; the plain
  // form's intrinsic passes GCC's deliberately undefined vector, which it
  // then warns about where it inlines it.
  template <int N>
  static V shl32(V a) noexcept {
    return _mm512_maskz_slli_epi32(0xFFFF, a, N);
  }
  static V max8(V a, V b) noexcept { return _mm512_max_epu8(a, b); }
  // a - b per byte, unsigned, stopping at zero.
  static V sub_sat8(V a, V b) noexcept { return _mm512_subs_epu8(a, b); }

  // Each 32-bit lane with its low half from `lo` and its high half from `hi`.
  static V halves(V lo, V hi) noexcept { return _mm512_mask_blend_epi16(0xAAAAAAAAu, lo, hi); }
  // The lanes of `b` where `mask` is set, else of `a`.
  static V select(M32 mask, V a, V b) noexcept { return _mm512_mask_blend_epi32(mask, a, b); }
  // Within each 16-byte quarter: byte k of it is byte idx[k] of the same
  // quarter of v, or zero where idx[k] has its top bit set.
  static V table(V v, V idx) noexcept { return _mm512_shuffle_epi8(v, idx); }
  // Each 32-bit lane with its bytes in the opposite order.
  static V swap32(V v) noexcept {
    return _mm512_shuffle_epi8(
        v, _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203));
  }

  // Thirty-two characters, sixteen in `a` and sixteen in `b`, as 32
  // units in output byte order (high byte first in memory) and in
  // character order. Exact when the high half of every character is zero;
  // anything else is caught by the caller's test of that half.
  template <bool LittleEndian>
  static V narrow_lanes(V a, V b) noexcept {
    return _mm512_permutex2var_epi8(a, load_aligned(UNIT_INDEX.bytes[LittleEndian ? 1 : 0]), b);
  }
  template <bool LittleEndian>
  static V narrow(V a, V b) noexcept {
    return narrow_lanes<LittleEndian>(a, b);
  }
  // The permute leaves units and their masks in order.
  static V in_order(V w) noexcept { return w; }
  static M16 in_order(M16 m) noexcept { return m; }

  static bool any(M16 m) noexcept { return !_kortestz_mask32_u8(m, m); }
  static bool any(M32 m) noexcept { return !_kortestz_mask16_u8(m, m); }
  // Bit k: lane k of the mask.
  static unsigned mask32(M32 m) noexcept { return _cvtmask16_u32(m); }
  // The index of the first set lane of `m`, 32 when there is none.
  static unsigned first16(M16 m) noexcept { return _tzcnt_u32(_cvtmask32_u32(m)); }
  // The number of set lanes of `m`.
  static unsigned count16(M16 m) noexcept {
    return static_cast<unsigned>(__builtin_popcount(_cvtmask32_u32(m)));
  }
  // The 16-bit lanes of `b` where `m` is set, else of `a`.
  static V select16(M16 m, V a, V b) noexcept { return _mm512_mask_blend_epi16(m, a, b); }
  // The 16-bit lanes of `v` that `drop` does not mark, packed at the front;
  // zero after them.
  static V compress16(V v, M16 drop) noexcept {
    return _mm512_maskz_compress_epi16(_knot_mask32(drop), v);
  }
  // The files built with this layer have -mpopcnt.
  static constexpr bool POPCOUNT = true;
  // The low `n` bits, n up to 32 (bzhi saturates).
  static unsigned low_bits32(unsigned n) noexcept { return _bzhi_u32(~0u, n); }

  // Masked loads: the first `n` 32-bit lanes (n up to 16) from p, the rest
  // zero, and nothing past them read.
  static constexpr bool MASKED_LOAD = true;
  static V load_first32(const unsigned char* p, unsigned n) noexcept {
    return _mm512_maskz_loadu_epi32(_cvtu32_mask16(_bzhi_u32(~0u, n)), p);
  }

  // Masked stores: the first `n` 16-bit units (n up to 32) or bytes (up
  // to 64) of `v`, and not a byte more.
  static constexpr bool MASKED_STORE = true;
  static void store_first16(unsigned char* p, V v, unsigned n) noexcept {
    _mm512_mask_storeu_epi16(p, _cvtu32_mask32(_bzhi_u32(~0u, n)), v);
  }
  static void store_first8(unsigned char* p, V v, unsigned n) noexcept {
    _mm512_mask_storeu_epi8(p, _cvtu64_mask64(_bzhi_u64(~0ull, n)), v);
  }

  // The output of a mixed step, packed: `x` holds each character as one
  // native 32-bit value, a single unit in its low half, a pair as both
  // units; `supp` has bit k for a pair in lane k. The bytes of each lane
  // reversed by `swap` (the units high byte first, a pair's high unit
  // first), then the 16-bit units kept (the low one of every character,
  // the high one of a pair too) packed at the front.
  static constexpr bool PACKED_PAIRS = true;
  static V pack_pairs(V x, unsigned supp, V swap) noexcept {
    const std::uint32_t keep = 0xAAAAAAAAu | _pdep_u32(supp, 0x55555555u);
    return _mm512_maskz_compress_epi16(_cvtu32_mask32(keep), _mm512_shuffle_epi8(x, swap));
  }

  // A store that bypasses the caches, to p aligned to BYTES, for output
  // too large to stay in them; stream_end orders such stores before any
  // store that follows.
  static void stream(unsigned char* p, V v) noexcept {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
  }
  static void stream_end() noexcept { _mm_sfence(); }
};

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_VEC_AVX512_H
