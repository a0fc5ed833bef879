// SPDX-License-Identifier: MIT
// A plain C++ model of the 512-bit AVX-512 vector layer (vec_avx512.h):
// the same interface over 64 bytes in an array, masks as plain integers,
// so that the generic kernel's paths for a layer with mask registers,
// masked loads and stores and a compress (MASKED_LOAD, MASKED_STORE,
// PACKED_PAIRS) are built and tested on any machine. Each function does
// what the instruction it stands for does, masked-off lanes included.
// Lanes are little-endian in memory, as in the hardware's registers, and
// are assembled from bytes, so that the model is the same on a big-endian
// machine. Where the real layer would fault (an aligned access that is
// not aligned) or has a limit the kernel must keep to, the model aborts.
#ifndef ICV_TESTS_KERNELS_WIDE_MODEL_LAYER_H
#define ICV_TESTS_KERNELS_WIDE_MODEL_LAYER_H

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "simd/unit_index.h"

namespace icv::test::wide_model {

// A 512-bit register: byte k is the byte the hardware stores at p + k.
struct alignas(64) Vec {
  unsigned char b[64];
};

inline std::uint32_t get32(const Vec& v, unsigned k) {
  const unsigned char* p = v.b + 4 * k;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void put32(Vec& v, unsigned k, std::uint32_t x) {
  for (unsigned j = 0; j < 4; ++j) v.b[4 * k + j] = static_cast<unsigned char>(x >> (8 * j));
}

inline std::uint16_t get16(const Vec& v, unsigned k) {
  return static_cast<std::uint16_t>(v.b[2 * k] | v.b[2 * k + 1] << 8);
}

inline void put16(Vec& v, unsigned k, std::uint16_t x) {
  v.b[2 * k] = static_cast<unsigned char>(x);
  v.b[2 * k + 1] = static_cast<unsigned char>(x >> 8);
}

inline void require(bool ok) {
  if (!ok) std::abort();
}

struct Layer {
  using V = Vec;
  using M16 = std::uint32_t;  // __mmask32: a bit for each 16-bit lane
  using M32 = std::uint16_t;  // __mmask16: a bit for each 32-bit lane
  static constexpr unsigned BYTES = 64;

  // vmovdqu64 load.
  static V load(const unsigned char* p) {
    V v;
    std::memcpy(v.b, p, BYTES);
    return v;
  }
  // vmovdqa64 load: faults unless p is aligned to 64.
  static V load_aligned(const unsigned char* p) {
    require(reinterpret_cast<std::uintptr_t>(p) % BYTES == 0);
    return load(p);
  }
  // vmovdqu xmm, zero-extended: 16 bytes, the rest zero.
  static V load16(const unsigned char* p) {
    V v{};
    std::memcpy(v.b, p, 16);
    return v;
  }
  // vmovdqu64 store.
  static void store(unsigned char* p, V v) { std::memcpy(p, v.b, BYTES); }
  // An empty asm that keeps a register: nothing to model.
  static void pin(V&) {}

  // vpxord of a register with itself.
  static V zero() { return V{}; }
  // vpbroadcastw.
  static V set16(std::uint32_t c) {
    V v;
    for (unsigned k = 0; k < 32; ++k) put16(v, k, static_cast<std::uint16_t>(c));
    return v;
  }
  // vpbroadcastd.
  static V set32(std::uint32_t c) {
    V v;
    for (unsigned k = 0; k < 16; ++k) put32(v, k, c);
    return v;
  }

  // vpandd.
  static V and_(V a, V b) {
    for (unsigned k = 0; k < BYTES; ++k) a.b[k] &= b.b[k];
    return a;
  }
  // vpord.
  static V or_(V a, V b) {
    for (unsigned k = 0; k < BYTES; ++k) a.b[k] |= b.b[k];
    return a;
  }
  // vpxord.
  static V xor_(V a, V b) {
    for (unsigned k = 0; k < BYTES; ++k) a.b[k] ^= b.b[k];
    return a;
  }

  // vpcmpeqw into a mask.
  static M16 eq16(V a, V b) {
    M16 m = 0;
    for (unsigned k = 0; k < 32; ++k) m |= static_cast<M16>(get16(a, k) == get16(b, k)) << k;
    return m;
  }
  // vpcmpeqd into a mask.
  static M32 eq32(V a, V b) {
    return lanes32([](std::uint32_t x, std::uint32_t y) { return x == y; }, a, b);
  }
  // vpcmpgtd into a mask: signed.
  static M32 gt32(V a, V b) {
    return lanes32([](std::uint32_t x, std::uint32_t y) {
      return static_cast<std::int32_t>(x) > static_cast<std::int32_t>(y);
    }, a, b);
  }
  // vpcmpud with "less or equal": unsigned.
  static M32 at_most32(V x, V c) {
    return lanes32([](std::uint32_t p, std::uint32_t q) { return p <= q; }, x, c);
  }
  // vptestmd: lanes where a & b is not zero.
  static M32 test32(V a, V b) {
    return lanes32([](std::uint32_t x, std::uint32_t y) { return (x & y) != 0; }, a, b);
  }

  // korw / kord.
  static M16 or_(M16 a, M16 b) { return a | b; }
  static M32 or_(M32 a, M32 b) { return static_cast<M32>(a | b); }
  // kunpckwd of c with itself, then kord: c in both halves.
  static M16 or_(M16 u, M32 c) { return u | c | static_cast<M16>(c) << 16; }

  // vpaddd.
  static V add32(V a, V b) {
    for (unsigned k = 0; k < 16; ++k) put32(a, k, get32(a, k) + get32(b, k));
    return a;
  }
  // vpsubd.
  static V sub32(V a, V b) {
    for (unsigned k = 0; k < 16; ++k) put32(a, k, get32(a, k) - get32(b, k));
    return a;
  }
  // vpslld by an immediate (a count past 31 gives zero).
  template <int N>
  static V shl32(V a) {
    for (unsigned k = 0; k < 16; ++k) put32(a, k, N > 31 ? 0 : get32(a, k) << (N & 31));
    return a;
  }

  // vpblendmw with mask AAAAAAAA: the odd 16-bit lanes (each 32-bit
  // lane's high half) from hi.
  static V halves(V lo, V hi) {
    for (unsigned k = 1; k < 32; k += 2) put16(lo, k, get16(hi, k));
    return lo;
  }
  // vpblendmd: the lanes of b where the mask is set.
  static V select(M32 mask, V a, V b) {
    for (unsigned k = 0; k < 16; ++k) {
      if ((mask >> k & 1u) != 0) put32(a, k, get32(b, k));
    }
    return a;
  }
  // vpblendmw: the units of b where the mask is set.
  static V select16(M16 mask, V a, V b) {
    for (unsigned k = 0; k < 32; ++k) {
      if ((mask >> k & 1u) != 0) put16(a, k, get16(b, k));
    }
    return a;
  }
  // popcnt of kmovd.
  static unsigned count16(M16 m) { return static_cast<unsigned>(std::popcount(m)); }
  // vpcompressw zero-masked by the complement of `drop`: the units it does
  // not mark packed at the front, the rest of the vector zero.
  static V compress16(V v, M16 drop) {
    V r{};
    unsigned n = 0;
    for (unsigned k = 0; k < 32; ++k) {
      if ((drop >> k & 1u) == 0) put16(r, n++, get16(v, k));
    }
    return r;
  }
  // vpshufb: within each 16-byte quarter, byte idx[k] & 15 of the same
  // quarter, or zero where idx[k] has its top bit set.
  static V table(V v, V idx) {
    V r;
    for (unsigned k = 0; k < BYTES; ++k) {
      const unsigned i = idx.b[k];
      r.b[k] = (i & 0x80u) != 0 ? 0 : v.b[(k & ~15u) | (i & 15u)];
    }
    return r;
  }
  // vpshufb with the pattern that reverses each 32-bit lane's bytes.
  static V swap32(V v) {
    V r;
    for (unsigned k = 0; k < BYTES; ++k) r.b[k] = v.b[(k & ~3u) + 3 - (k & 3u)];
    return r;
  }

  // vpermt2b: byte k is byte idx[k] & 127 of the 128 bytes of a then b.
  template <bool LittleEndian>
  static V narrow_lanes(V a, V b) {
    const V idx = load_aligned(bulk::UNIT_INDEX.bytes[LittleEndian ? 1 : 0]);
    V r;
    for (unsigned k = 0; k < BYTES; ++k) {
      const unsigned i = idx.b[k] & 127u;
      r.b[k] = i < BYTES ? a.b[i] : b.b[i - BYTES];
    }
    return r;
  }
  template <bool LittleEndian>
  static V narrow(V a, V b) {
    return narrow_lanes<LittleEndian>(a, b);
  }
  // Nothing: the permute leaves units in order.
  static V in_order(V w) { return w; }
  static M16 in_order(M16 m) { return m; }

  // kortestd / kortestw of a mask with itself.
  static bool any(M16 m) { return m != 0; }
  static bool any(M32 m) { return m != 0; }
  // kmovw to a general register.
  static unsigned mask32(M32 m) { return m; }
  // tzcnt of kmovd: 32 for an empty mask.
  static unsigned first16(M16 m) {
    for (unsigned k = 0; k < 32; ++k) {
      if ((m >> k & 1u) != 0) return k;
    }
    return 32;
  }
  static constexpr bool POPCOUNT = true;
  // bzhi of all ones: saturates at 32 (the count is its low byte).
  static unsigned low_bits32(unsigned n) {
    n &= 0xFFu;
    return n >= 32 ? ~0u : (1u << n) - 1u;
  }

  // vmovdqu32 zero-masked load of the first n lanes: masked-off lanes
  // read as zero and their bytes are not read at all (an
  // empty mask reads nothing, whatever p is).
  static constexpr bool MASKED_LOAD = true;
  static V load_first32(const unsigned char* p, unsigned n) {
    require(n <= 16);
    V v{};
    for (unsigned k = 0; k < 4 * n; ++k) v.b[k] = p[k];
    return v;
  }

  // vmovdqu16 / vmovdqu8 masked stores of the first n units or bytes:
  // exactly those bytes written, none other (none for an empty
  // mask, whatever p is).
  static constexpr bool MASKED_STORE = true;
  static void store_first16(unsigned char* p, V v, unsigned n) {
    require(n <= 32);
    for (unsigned k = 0; k < 2 * n; ++k) p[k] = v.b[k];
  }
  static void store_first8(unsigned char* p, V v, unsigned n) {
    require(n <= 64);
    for (unsigned k = 0; k < n; ++k) p[k] = v.b[k];
  }

  // vpshufb by swap, then vpcompressw zero-masked: the units kept (the
  // low one of every character, the high one where supp has its bit)
  // packed at the front, the rest of the vector zero.
  static constexpr bool PACKED_PAIRS = true;
  static V pack_pairs(V x, unsigned supp, V swap) {
    const V y = table(x, swap);
    V r{};
    unsigned n = 0;
    for (unsigned k = 0; k < 32; ++k) {
      if ((k & 1u) != 0 || (supp >> (k / 2) & 1u) != 0) put16(r, n++, get16(y, k));
    }
    return r;
  }

  // vmovntdq: faults unless p is aligned to 64.
  static void stream(unsigned char* p, V v) {
    require(reinterpret_cast<std::uintptr_t>(p) % BYTES == 0);
    store(p, v);
  }
  // sfence: nothing to model.
  static void stream_end() {}

 private:
  template <class Test>
  static M32 lanes32(Test test, V a, V b) {
    unsigned m = 0;
    for (unsigned k = 0; k < 16; ++k) m |= static_cast<unsigned>(test(get32(a, k), get32(b, k))) << k;
    return static_cast<M32>(m);
  }
};

}  // namespace icv::test::wide_model

#endif  // ICV_TESTS_KERNELS_WIDE_MODEL_LAYER_H
