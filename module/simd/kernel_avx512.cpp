// SPDX-License-Identifier: MIT
// The AVX-512 bulk kernel (F, BW, VBMI, VBMI2), built with those flags and
// called only when the CPU and OS have them. Thirty-two single-unit
// characters a step take one two-source byte permute that both narrows and
// puts each unit's bytes in output order; a step with a supplementary
// character takes sixteen characters, widens each pair in place and packs
// the output bytes with a byte compress, written with a byte-masked store,
// so no step writes a byte beyond its output. Whatever no vector step takes
// is finished by the scalar reference, so the kernel stops exactly where
// that one does.
#include <immintrin.h>

#include "bulk.h"

namespace icv::bulk {

namespace {

// Single-unit steps in a row after which the mixed loop hands back to the
// thirty-two-character loop.
constexpr unsigned BACK_TO_UNITS = 1;

// Byte indexes into the 128 bytes of two vectors that gather, for each of
// 32 characters, the two bytes of its unit high byte first.
struct UnitIndex {
  alignas(64) unsigned char bytes[64];
};

constexpr UnitIndex make_unit_index(bool little_endian) {
  UnitIndex t{};
  for (unsigned j = 0; j < 32; ++j) {
    t.bytes[2 * j] = static_cast<unsigned char>(4 * j + (little_endian ? 1 : 2));
    t.bytes[2 * j + 1] = static_cast<unsigned char>(4 * j + (little_endian ? 0 : 3));
  }
  return t;
}

constexpr UnitIndex UNITS_BE = make_unit_index(false);
constexpr UnitIndex UNITS_LE = make_unit_index(true);

// Every fourth byte group reversed: big-endian to native and back.
struct Swap32 {
  alignas(64) unsigned char bytes[64];
};

constexpr Swap32 make_swap32() {
  Swap32 t{};
  for (unsigned j = 0; j < 64; ++j) {
    t.bytes[j] = static_cast<unsigned char>((j & ~3u) + 3 - (j & 3u));
  }
  return t;
}

constexpr Swap32 SWAP32 = make_swap32();

inline __m512i set16(std::uint32_t v) noexcept {
  return _mm512_set1_epi16(static_cast<short>(v));
}

inline __m512i set32(std::uint32_t v) noexcept {
  return _mm512_set1_epi32(static_cast<int>(v));
}

inline __m512i load(const void* p) noexcept { return _mm512_loadu_si512(p); }

inline std::uint32_t swap16(std::uint32_t v) noexcept {
  return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
}

struct Stops {
  std::uint32_t a;  // effective stop values, native
  std::uint32_t b;
};

// Thirty-two characters as thirty-two output units, or false when one of
// them is not a plain single-unit character.
template <bool LittleEndian, bool HasStops>
inline bool units32(const unsigned char* p, Stops s, __m512i* units) noexcept {
  const __m512i a = load(p);
  const __m512i b = load(p + 64);
  const __mmask16 high = _mm512_test_epi32_mask(
      _mm512_or_si512(a, b), set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  const __m512i w = _mm512_permutex2var_epi8(
      a, load(LittleEndian ? UNITS_LE.bytes : UNITS_BE.bytes), b);
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  __mmask32 bad =
      _mm512_cmpeq_epi16_mask(_mm512_and_si512(w, set16(0x00F8)), set16(0x00D8)) |
      _mm512_cmpeq_epi16_mask(_mm512_or_si512(w, set16(0x0100)), set16(0xFFFF));
  if constexpr (HasStops) {
    bad |= _mm512_cmpeq_epi16_mask(w, set16(swap16(s.a))) |
           _mm512_cmpeq_epi16_mask(w, set16(swap16(s.b)));
  }
  *units = w;
  return bad == 0 && high == 0;
}

// Sixteen characters of any plain kind, written to `out`, which has room
// for 64 bytes: the bytes written, or 0 (nothing written) when one of them
// is not plain.
template <bool LittleEndian, bool HasStops>
inline unsigned mixed16(const unsigned char* p, Stops s,
                        unsigned char* out) noexcept {
  const __m512i swap = load(SWAP32.bytes);
  __m512i v = load(p);
  if constexpr (!LittleEndian) v = _mm512_shuffle_epi8(v, swap);
  __mmask16 bmp =
      _mm512_cmple_epu32_mask(v, set32(0xD7FF)) |
      _mm512_cmple_epu32_mask(_mm512_sub_epi32(v, set32(0xE000)), set32(0x1FFD));
  if constexpr (HasStops) {
    bmp &= static_cast<__mmask16>(~(_mm512_cmpeq_epi32_mask(v, set32(s.a)) |
                                    _mm512_cmpeq_epi32_mask(v, set32(s.b))));
  }
  const __m512i w = _mm512_sub_epi32(v, set32(0x10000));
  const __mmask16 supp = _mm512_cmple_epu32_mask(w, set32(0xFFFFF));
  if (static_cast<__mmask16>(bmp | supp) != 0xFFFF) return 0;
  // (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF))
  const __m512i pair = _mm512_add_epi32(
      _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(w, 6), set32(0x03FF0000)),
                      _mm512_and_si512(w, set32(0x3FF))),
      set32(0xD800DC00u));
  // Each character's output bytes in memory order at the end of its four:
  // a single unit in bytes 2-3, a pair in bytes 0-3.
  const __m512i y = _mm512_shuffle_epi8(_mm512_mask_blend_epi32(supp, v, pair), swap);
  const unsigned long long keep =
      0xCCCCCCCCCCCCCCCCull | (_pdep_u64(supp, 0x1111111111111111ull) * 3u);
  const unsigned len = 32u + 2u * static_cast<unsigned>(__builtin_popcount(supp));
  const unsigned long long written = len == 64 ? ~0ull : (1ull << len) - 1u;
  _mm512_mask_storeu_epi8(out, written, _mm512_maskz_compress_epi8(keep, y));
  return len;
}

template <bool LittleEndian, bool HasStops>
Progress convert(const unsigned char* in, std::size_t in_len,
                 unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                 std::uint32_t stop_b) noexcept {
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  std::size_t i = 0;
  std::size_t o = 0;
  for (;;) {
    while (in_len - i >= 128 && out_len - o >= 64) {
      __m512i units;
      if (!units32<LittleEndian, HasStops>(in + i, s, &units)) break;
      _mm512_storeu_si512(out + o, units);
      i += 128;
      o += 64;
    }
    bool back = false;
    unsigned units_only = 0;
    while (in_len - i >= 64 && out_len - o >= 64) {
      const unsigned len = mixed16<LittleEndian, HasStops>(in + i, s, out + o);
      if (len == 0) break;
      i += 64;
      o += len;
      units_only = len == 32 ? units_only + 1 : 0;
      if (units_only == BACK_TO_UNITS) {
        back = true;
        break;
      }
    }
    if (!back) break;
  }
  const Progress rest =
      scalar<LittleEndian>(in + i, in_len - i, out + o, out_len - o, stop_a, stop_b);
  return {i + rest.in_bytes, o + rest.out_bytes};
}

template <bool LittleEndian>
Progress dispatch(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  if (effective_stop(stop_a) == NO_STOP && effective_stop(stop_b) == NO_STOP) {
    return convert<LittleEndian, false>(in, in_len, out, out_len, stop_a, stop_b);
  }
  return convert<LittleEndian, true>(in, in_len, out, out_len, stop_a, stop_b);
}

}  // namespace

Progress avx512_be(const unsigned char* in, std::size_t in_len,
                   unsigned char* out, std::size_t out_len,
                   std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return dispatch<false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress avx512_le(const unsigned char* in, std::size_t in_len,
                   unsigned char* out, std::size_t out_len,
                   std::uint32_t stop_a, std::uint32_t stop_b) noexcept {
  return dispatch<true>(in, in_len, out, out_len, stop_a, stop_b);
}

}  // namespace icv::bulk
