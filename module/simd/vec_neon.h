// SPDX-License-Identifier: MIT
// The 128-bit vector layer for Advanced SIMD (NEON) on aarch64, which
// every such CPU has: the same functions as vec_sse41.h, giving the same
// bytes for every input the generic kernels pass them. Where SSE has an
// instruction that NEON lacks (a movemask, a byte shuffle that zeroes on
// the top bit), the closest short sequence.
#ifndef ICV_VEC_NEON_H
#define ICV_VEC_NEON_H

#include <arm_neon.h>

#include <cstdint>

namespace icv::bulk {

namespace {

struct Neon {
  using V = uint8x16_t;
  // A compare's answer (see vec_sse41.h).
  using M16 = V;
  using M32 = V;
  // Bytes in a vector.
  static constexpr unsigned BYTES = 16;

  static V load(const unsigned char* p) noexcept { return vld1q_u8(p); }
  static V load_aligned(const unsigned char* p) noexcept { return vld1q_u8(p); }
  // The 16 bytes at p as the first 16 of a vector (all of it here; see
  // vec_avx2.h).
  static V load16(const unsigned char* p) noexcept { return vld1q_u8(p); }
  static void store(unsigned char* p, V v) noexcept { vst1q_u8(p, v); }
  // The first 8, 4 or 2 bytes of `v`, and not a byte more.
  static void store8(unsigned char* p, V v) noexcept { vst1_u8(p, vget_low_u8(v)); }
  static void store4(unsigned char* p, V v) noexcept {
    vst1q_lane_u32(reinterpret_cast<std::uint32_t*>(static_cast<void*>(p)),
                   vreinterpretq_u32_u8(v), 0);
  }
  static void store2(unsigned char* p, V v) noexcept {
    vst1q_lane_u16(reinterpret_cast<std::uint16_t*>(static_cast<void*>(p)),
                   vreinterpretq_u16_u8(v), 0);
  }

  // Keeps `v` in a register as loaded (see vec_sse41.h).
  static void pin(V& v) noexcept { __asm__("" : "+w"(v)); }

  static V zero() noexcept { return vdupq_n_u8(0); }
  static V set16(std::uint32_t c) noexcept {
    return vreinterpretq_u8_u16(vdupq_n_u16(static_cast<std::uint16_t>(c)));
  }
  static V set32(std::uint32_t c) noexcept { return vreinterpretq_u8_u32(vdupq_n_u32(c)); }

  static V and_(V a, V b) noexcept { return vandq_u8(a, b); }
  static V or_(V a, V b) noexcept { return vorrq_u8(a, b); }
  static V xor_(V a, V b) noexcept { return veorq_u8(a, b); }
  // Nonzero lanes where a & b is not zero (see vec_sse41.h).
  static M32 test32(V a, V b) noexcept { return and_(a, b); }

  static V eq16(V a, V b) noexcept {
    return vreinterpretq_u8_u16(vceqq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
  }
  static V eq32(V a, V b) noexcept {
    return vreinterpretq_u8_u32(vceqq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  }
  // All-ones 32-bit lanes where a > b, signed.
  static V gt32(V a, V b) noexcept {
    return vreinterpretq_u8_u32(vcgtq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)));
  }
  // All-ones 32-bit lanes where x <= c, unsigned.
  static V at_most32(V x, V c) noexcept {
    return vreinterpretq_u8_u32(vcleq_u32(vreinterpretq_u32_u8(x), vreinterpretq_u32_u8(c)));
  }

  static V add32(V a, V b) noexcept {
    return vreinterpretq_u8_u32(vaddq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  }
  static V sub32(V a, V b) noexcept {
    return vreinterpretq_u8_u32(vsubq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  }
  template <int N>
  static V shl32(V a) noexcept {
    return vreinterpretq_u8_u32(vshlq_n_u32(vreinterpretq_u32_u8(a), N));
  }
  static V max8(V a, V b) noexcept { return vmaxq_u8(a, b); }
  // a - b per byte, unsigned, stopping at zero.
  static V sub_sat8(V a, V b) noexcept { return vqsubq_u8(a, b); }

  // Each 32-bit lane with its low half from `lo` and its high half from `hi`.
  static V halves(V lo, V hi) noexcept {
    return vbslq_u8(vreinterpretq_u8_u32(vdupq_n_u32(0xFFFF0000u)), hi, lo);
  }
  // Bytes of `b` where `mask` (all-ones or zero lanes) is set, else of `a`.
  static V select(V mask, V a, V b) noexcept { return vbslq_u8(mask, b, a); }
  // Byte k of the result is byte idx[k] of v, or zero where idx[k] is 16 or
  // more, which takes in the top-bit indexes of vec_sse41.h's table.
  static V table(V v, V idx) noexcept { return vqtbl1q_u8(v, idx); }
  // Each 32-bit lane with its bytes in the opposite order.
  static V swap32(V v) noexcept { return vrev32q_u8(v); }

  // Eight characters as eight units in output byte order (see vec_sse41.h):
  // the half of each character that holds its value, byte-swapped for
  // little-endian input. Exact when the other half is zero.
  template <bool LittleEndian>
  static V narrow(V a, V b) noexcept {
    const uint16x8_t x = vreinterpretq_u16_u8(a);
    const uint16x8_t y = vreinterpretq_u16_u8(b);
    if constexpr (LittleEndian) {
      return vrev16q_u8(vreinterpretq_u8_u16(vuzp1q_u16(x, y)));
    } else {
      return vreinterpretq_u8_u16(vuzp2q_u16(x, y));
    }
  }

  // The unzip leaves the units in order (see vec_avx2.h).
  template <bool LittleEndian>
  static V narrow_lanes(V a, V b) noexcept {
    return narrow<LittleEndian>(a, b);
  }
  static V in_order(V w) noexcept { return w; }

  // True when any bit of `v` is set.
  static bool any(V v) noexcept {
    return vmaxvq_u32(vreinterpretq_u32_u8(v)) != 0;
  }
  // Bit k: 32-bit lane k of `v` (all-ones or zero) is set.
  static unsigned mask32(V v) noexcept {
    constexpr std::uint32_t bits[4] = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(vreinterpretq_u32_u8(v), vld1q_u32(bits)));
  }
  // Bit k: 16-bit lane k of `a` (k < 8) or lane k - 8 of `b` is set, the
  // lanes all-ones or zero.
  static unsigned mask16x2(V a, V b) noexcept {
    constexpr std::uint16_t bits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint16x8_t w = vld1q_u16(bits);
    const unsigned lo = vaddvq_u16(vandq_u16(vreinterpretq_u16_u8(a), w));
    const unsigned hi = vaddvq_u16(vandq_u16(vreinterpretq_u16_u8(b), w));
    return lo | hi << 8;
  }
  // The index of the first all-ones 16-bit lane of `v` (lanes all-ones or
  // zero), 8 when there is none: each lane narrowed to a byte, the eight
  // bytes read as one 64-bit word.
  static unsigned first16(V v) noexcept {
    const std::uint64_t m =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
    return m == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(m)) / 8;
  }
  // The number of all-ones 16-bit lanes of `m` (lanes all-ones or zero).
  static unsigned count16(V m) noexcept {
    return vaddvq_u16(vshrq_n_u16(vreinterpretq_u16_u8(m), 15));
  }
  // The 16-bit lanes of `b` where `m` (a compare's answer) is set, else of `a`.
  static V select16(V m, V a, V b) noexcept { return select(m, a, b); }
  // Every aarch64 CPU counts bits (CNT).
  static constexpr bool POPCOUNT = true;

  // The vector as its 128-bit lanes, each a vector of this layer: it is
  // one lane.
  using Lane = Neon;
  template <unsigned K>
  static V lane(V v) noexcept {
    static_assert(K == 0, "one lane");
    return v;
  }

  // No masked loads (see vec_avx2.h).
  static constexpr bool MASKED_LOAD = false;

  // No masked 16-bit stores, and each lane's mixed output in place (see
  // vec_sse41.h).
  static constexpr bool MASKED_STORE = false;
  static constexpr bool PACKED_PAIRS = false;

  // Advanced SIMD has no streaming store that the compiler's intrinsics
  // offer, so output too large for the caches takes ordinary stores.
  static void stream(unsigned char* p, V v) noexcept { vst1q_u8(p, v); }
  static void stream_end() noexcept {}
};

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_VEC_NEON_H
