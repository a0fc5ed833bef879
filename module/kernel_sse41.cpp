// The SSE4.1 bulk kernel, built with -msse4.1 and called only when the CPU
// has it. Eight single-unit characters a step are narrowed with one pack
// (big-endian input: shift, pack; little-endian: pack, byte swap); a step
// with a supplementary character takes four characters at a time through a
// table shuffle that writes each pair in place. Whatever no vector step
// takes is finished by the scalar reference, so the kernel stops exactly
// where that one does.
#include <immintrin.h>

#include "bulk.h"

namespace icv::bulk {

namespace {

constexpr PairShuffle PAIRS = make_pair_shuffle();

// Bytes of room a four-character step needs: its 16-byte store, and the
// 8 bytes behind its output that it saves before the store may spoil them.
constexpr std::size_t MIXED_ROOM = 24;
// Single-unit steps in a row after which the mixed loop hands back to the
// eight-character loop.
constexpr unsigned BACK_TO_UNITS = 2;

inline __m128i load(const unsigned char* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(unsigned char* p, __m128i v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i set16(std::uint32_t v) noexcept {
  return _mm_set1_epi16(static_cast<short>(v));
}

inline __m128i set32(std::uint32_t v) noexcept {
  return _mm_set1_epi32(static_cast<int>(v));
}

// All-ones lanes where x <= c, unsigned.
inline __m128i at_most(__m128i x, std::uint32_t c) noexcept {
  return _mm_cmpeq_epi32(_mm_min_epu32(x, set32(c)), x);
}

inline std::uint32_t swap16(std::uint32_t v) noexcept {
  return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
}

struct Stops {
  std::uint32_t a;  // effective stop values, native
  std::uint32_t b;
};

// Eight characters as eight output units (high byte first in memory), or
// false when one of them is not a plain single-unit character.
template <bool LittleEndian, bool HasStops>
inline bool units8(const unsigned char* p, Stops s, __m128i* units) noexcept {
  const __m128i a = load(p);
  const __m128i b = load(p + 16);
  // The high half of every character must be zero.
  const __m128i high = _mm_and_si128(
      _mm_or_si128(a, b), set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu));
  // w: each unit with its bytes in output order, i.e. byte-swapped.
  __m128i w;
  if constexpr (LittleEndian) {
    const __m128i u = _mm_packus_epi32(a, b);  // exact once `high` is zero
    w = _mm_shuffle_epi8(
        u, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  } else {
    w = _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
  }
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  __m128i bad = _mm_or_si128(
      _mm_cmpeq_epi16(_mm_and_si128(w, set16(0x00F8)), set16(0x00D8)),
      _mm_cmpeq_epi16(_mm_or_si128(w, set16(0x0100)), set16(0xFFFF)));
  if constexpr (HasStops) {
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi16(w, set16(swap16(s.a))),
                                         _mm_cmpeq_epi16(w, set16(swap16(s.b)))));
  }
  bad = _mm_or_si128(bad, high);
  *units = w;
  return _mm_testz_si128(bad, bad) != 0;
}

// Four characters of any plain kind: their output in the front of *bytes
// and its length, or 0 when one of them is not plain.
template <bool LittleEndian, bool HasStops>
inline unsigned mixed4(const unsigned char* p, Stops s, __m128i* bytes) noexcept {
  __m128i v = load(p);
  if constexpr (!LittleEndian) {
    v = _mm_shuffle_epi8(
        v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  }
  __m128i bmp = _mm_or_si128(at_most(v, 0xD7FF),
                             at_most(_mm_sub_epi32(v, set32(0xE000)), 0x1FFD));
  if constexpr (HasStops) {
    bmp = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(v, set32(s.a)),
                                        _mm_cmpeq_epi32(v, set32(s.b))),
                           bmp);
  }
  const __m128i w = _mm_sub_epi32(v, set32(0x10000));
  const __m128i supp = at_most(w, 0xFFFFF);
  if (_mm_movemask_epi8(_mm_or_si128(bmp, supp)) != 0xFFFF) return 0;
  const unsigned m =
      static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(supp)));
  // (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF))
  const __m128i pair = _mm_add_epi32(
      _mm_or_si128(_mm_and_si128(_mm_slli_epi32(w, 6), set32(0x03FF0000)),
                   _mm_and_si128(w, set32(0x3FF))),
      set32(0xD800DC00u));
  const __m128i x = _mm_blendv_epi8(v, pair, supp);
  *bytes = _mm_shuffle_epi8(
      x, _mm_load_si128(reinterpret_cast<const __m128i*>(PAIRS.pattern[m])));
  return PAIRS.length[m];
}

template <bool LittleEndian, bool HasStops>
Progress convert(const unsigned char* in, std::size_t in_len,
                 unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                 std::uint32_t stop_b) noexcept {
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  std::size_t i = 0;
  std::size_t o = 0;
  for (;;) {
    while (in_len - i >= 32 && out_len - o >= 16) {
      __m128i units;
      if (!units8<LittleEndian, HasStops>(in + i, s, &units)) break;
      store(out + o, units);
      i += 32;
      o += 16;
    }
    // A 16-byte store spoils the bytes behind a shorter output; the next
    // step overwrites them, and the last step's are put back from `saved`.
    bool stored = false;
    bool back = false;
    __m128i saved = _mm_setzero_si128();
    unsigned units_only = 0;
    while (in_len - i >= 16 && out_len - o >= MIXED_ROOM) {
      __m128i bytes;
      const unsigned len = mixed4<LittleEndian, HasStops>(in + i, s, &bytes);
      if (len == 0) break;
      saved = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + o + len));
      store(out + o, bytes);
      stored = true;
      i += 16;
      o += len;
      units_only = len == 8 ? units_only + 1 : 0;
      if (units_only == BACK_TO_UNITS) {
        back = true;
        break;
      }
    }
    if (stored) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), saved);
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

Progress sse41_be(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  return dispatch<false>(in, in_len, out, out_len, stop_a, stop_b);
}

Progress sse41_le(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  return dispatch<true>(in, in_len, out, out_len, stop_a, stop_b);
}

}  // namespace icv::bulk
