// SPDX-License-Identifier: MIT
// The SSE4.1 bulk kernel, built with -msse4.1 and called only when the CPU
// has it. Eight single-unit characters a step are narrowed with one pack
// (big-endian input: shift, pack; little-endian: pack, byte swap); a step
// with a supplementary character takes four characters at a time through a
// table shuffle that writes each pair in place. Whatever no vector step
// takes is finished by the scalar reference, so the kernel stops exactly
// where that one does.
//
// The kernel is inline, in an unnamed namespace, so that each file built
// with the same instruction set flags (the kernel's own entry points and
// the conversion call built around it) gets its own copy.
#ifndef ICV_KERNEL_SSE41_H
#define ICV_KERNEL_SSE41_H

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "bulk.h"

namespace icv::bulk {

namespace {

constexpr PairShuffle PAIRS = make_pair_shuffle();

// Bytes of room a four-character step may need.
constexpr std::size_t MIXED_ROOM = 16;
// Single-unit steps in a row after which the mixed loop hands back to the
// eight-character loop.
constexpr unsigned BACK_TO_UNITS = 4;

inline __m128i load(const unsigned char* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(unsigned char* p, __m128i v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 0, 1, 2, ...: the 16 bytes from k select the bytes of a vector from k on.
struct Ascending {
  unsigned char bytes[32];
};

constexpr Ascending make_ascending() {
  Ascending t{};
  for (unsigned k = 0; k < 32; ++k) t.bytes[k] = static_cast<unsigned char>(k);
  return t;
}

constexpr Ascending ASCENDING = make_ascending();

// The bytes of `v` from k on, at the front.
inline __m128i bytes_from(__m128i v, unsigned k) noexcept {
  return _mm_shuffle_epi8(v, load(ASCENDING.bytes + k));
}

inline void store32(unsigned char* p, __m128i v) noexcept {
  const int x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Writes the first `len` bytes of `v` (8 to 16) and not a byte more: two
// 8-byte stores, the second ending exactly at `len`.
inline void store_8_to_16(unsigned char* p, __m128i v, unsigned len) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + len - 8), bytes_from(v, len - 8));
}

// Writes the first `len` bytes of `v`, an even count up to 16, and not a
// byte more. A caller's room may end on a page it cannot write, or be read
// by another thread, so bytes past the output are never stored, not even
// with their own values.
inline void store_exact(unsigned char* p, __m128i v, unsigned len) noexcept {
  if (len >= 8) {
    store_8_to_16(p, v, len);
  } else if (len >= 4) {
    store32(p, v);
    store32(p + len - 4, bytes_from(v, len - 4));
  } else if (len != 0) {
    const auto x = static_cast<std::uint16_t>(_mm_extract_epi16(v, 0));
    std::memcpy(p, &x, 2);
  }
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

// The constants of the single-unit test, made once per call so that the
// loop keeps them in registers.
struct UnitTest {
  __m128i high;     // bits that must be zero in every character
  __m128i swap;     // little-endian: unit bytes into output order
  __m128i f8;       // surrogate test: high byte & F8 == D8
  __m128i d8;
  __m128i one00;    // FFFE/FFFF test: w | 0100 == FFFF
  __m128i ones;
  __m128i stop_a;   // stops as output-order units
  __m128i stop_b;
};

template <bool LittleEndian>
inline UnitTest unit_test(Stops s) noexcept {
  return {set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu),
          _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14),
          set16(0x00F8), set16(0x00D8), set16(0x0100), set16(0xFFFF),
          set16(swap16(s.a)), set16(swap16(s.b))};
}

// Eight characters as eight output units (high byte first in memory) in
// `units`, and in `bad` nonzero bits when one of them is not a plain
// single-unit character.
struct Units8 {
  __m128i units;
  __m128i bad;
};

template <bool LittleEndian, bool HasStops>
inline Units8 units8(const unsigned char* p, const UnitTest& t) noexcept {
  const __m128i a = load(p);
  const __m128i b = load(p + 16);
  // The high half of every character must be zero.
  const __m128i high = _mm_and_si128(_mm_or_si128(a, b), t.high);
  // w: each unit with its bytes in output order, i.e. byte-swapped.
  __m128i w;
  if constexpr (LittleEndian) {
    // Exact once `high` is zero.
    w = _mm_shuffle_epi8(_mm_packus_epi32(a, b), t.swap);
  } else {
    w = _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
  }
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(w, t.f8), t.d8),
                             _mm_cmpeq_epi16(_mm_or_si128(w, t.one00), t.ones));
  if constexpr (HasStops) {
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi16(w, t.stop_a),
                                         _mm_cmpeq_epi16(w, t.stop_b)));
  }
  return {w, _mm_or_si128(bad, high)};
}

struct Mixed {
  __m128i bytes;       // output of the plain characters, in front
  unsigned plain;      // leading plain characters, 4 when all are
  unsigned len;        // their output bytes
};

// Four characters of any plain kind.
template <bool LittleEndian, bool HasStops>
inline Mixed mixed4(const unsigned char* p, Stops s) noexcept {
  __m128i v = load(p);
  if constexpr (!LittleEndian) {
    v = _mm_shuffle_epi8(
        v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  }
  // Plain: at most U+10FFFF, no surrogate, not U+FFFE or U+FFFF, no stop.
  __m128i bad = _mm_or_si128(
      _mm_cmpeq_epi32(_mm_and_si128(v, set32(0xFFFFF800u)), set32(0xD800)),
      _mm_cmpeq_epi32(_mm_or_si128(v, set32(1)), set32(0xFFFF)));
  if constexpr (HasStops) {
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi32(v, set32(s.a)),
                                         _mm_cmpeq_epi32(v, set32(s.b))));
  }
  const unsigned ok = static_cast<unsigned>(_mm_movemask_ps(
      _mm_castsi128_ps(_mm_andnot_si128(bad, at_most(v, 0x10FFFF)))));
  // Signed compare is right for every plain value (at most U+10FFFF); the
  // others are past the leading plain characters and never written.
  const __m128i supp = _mm_cmpgt_epi32(v, set32(0xFFFF));
  const unsigned m =
      static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(supp)));
  // (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF)), w = v - 0x10000:
  // the high half from w << 6, the low half from w, both masked to 10 bits.
  const __m128i w = _mm_sub_epi32(v, set32(0x10000));
  const __m128i pair = _mm_add_epi32(
      _mm_and_si128(_mm_blend_epi16(w, _mm_slli_epi32(w, 6), 0xAA), set32(0x03FF03FF)),
      set32(0xD800DC00u));
  const __m128i x = _mm_blendv_epi8(v, pair, supp);
  const __m128i bytes = _mm_shuffle_epi8(
      x, _mm_load_si128(reinterpret_cast<const __m128i*>(PAIRS.pattern[m])));
  if (ok != 0xFu) {
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(~ok));
    // Set bits of a four-bit mask; a table, since the CPU may lack popcnt.
    constexpr unsigned char BITS[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const unsigned pairs = BITS[m & ((1u << plain) - 1u)];
    return {bytes, plain, 2 * plain + 2 * pairs};
  }
  return {bytes, 4, PAIRS.length[m]};
}

// Writes the output of a step's leading plain characters and not a byte
// more.
inline void store_plain(unsigned char* p, const Mixed& r) noexcept {
  store_exact(p, r.bytes, r.len);
}

// As many eight-character steps from (*i, *o) as the text, the input and
// the room allow.
template <bool LittleEndian, bool HasStops>
inline void unit_steps(const unsigned char* in, std::size_t in_len,
                       unsigned char* out, std::size_t out_len,
                       const UnitTest& t, std::size_t* i, std::size_t* o) noexcept {
  std::size_t steps = std::min((in_len - *i) / 32, (out_len - *o) / 16);
  const unsigned char* p = in + *i;
  unsigned char* q = out + *o;
  for (; steps != 0; --steps) {
    const Units8 r = units8<LittleEndian, HasStops>(p, t);
    if (_mm_testz_si128(r.bad, r.bad) == 0) break;
    store(q, r.units);
    p += 32;
    q += 16;
  }
  *i = static_cast<std::size_t>(p - in);
  *o = static_cast<std::size_t>(q - out);
}

// The rest of a call from (i, o) once the eight-character steps have
// stopped: four-character steps of any plain kind, back to the eight-
// character steps after a run of single units, and the scalar reference
// for the end. Kept out of line so that a call whose text is all single
// units pays nothing for it.
template <bool LittleEndian, bool HasStops>
[[gnu::noinline]] Progress finish(const unsigned char* in, std::size_t in_len,
                                  unsigned char* out, std::size_t out_len,
                                  std::size_t i, std::size_t o,
                                  std::uint32_t stop_a,
                                  std::uint32_t stop_b) noexcept {
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  const UnitTest t = unit_test<LittleEndian>(s);
  for (;;) {
    bool stored = false;
    bool back = false;
    unsigned units_only = 0;
    // A step writes at most 16 bytes, so this many steps always have the
    // room they need.
    std::size_t steps = std::min((in_len - i) / 16, (out_len - o) / MIXED_ROOM);
    for (; steps != 0; --steps) {
      const Mixed r = mixed4<LittleEndian, HasStops>(in + i, s);
      if (r.plain != 4) {
        // The call ends in this step, in front of its first character that
        // is not plain.
        store_plain(out + o, r);
        return {i + 4 * r.plain, o + r.len};
      }
      const unsigned len = r.len;
      store_8_to_16(out + o, r.bytes, len);
      stored = true;
      i += 16;
      o += len;
      units_only = len == 8 ? units_only + 1 : 0;
      if (units_only == BACK_TO_UNITS) {
        back = true;
        break;
      }
    }
    // Steps used up after progress: there may be room for more.
    if (!back && !(steps == 0 && stored)) break;
    unit_steps<LittleEndian, HasStops>(in, in_len, out, out_len, t, &i, &o);
  }
  const Progress rest =
      scalar<LittleEndian>(in + i, in_len - i, out + o, out_len - o, stop_a, stop_b);
  return {i + rest.in_bytes, o + rest.out_bytes};
}

template <bool LittleEndian>
Progress dispatch(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  // Any stop but the common "none" takes the general path.
  if ((stop_a & stop_b) != NO_STOP) {
    return finish<LittleEndian, true>(in, in_len, out, out_len, 0, 0, stop_a, stop_b);
  }
  const UnitTest t = unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP});
  std::size_t i = 0;
  std::size_t o = 0;
  unit_steps<LittleEndian, false>(in, in_len, out, out_len, t, &i, &o);
  if (i == in_len) return {i, o};
  return finish<LittleEndian, false>(in, in_len, out, out_len, i, o, stop_a, stop_b);
}

// The two parts of the kernel for text with no stop value, for the
// conversion call's front (call_front.h): the leading single-unit steps,
// inline, and the rest from (i, o), out of line.
template <bool LittleEndian>
[[gnu::always_inline]] inline Progress lead(const unsigned char* in,
                                            std::size_t in_len,
                                            unsigned char* out,
                                            std::size_t out_len) noexcept {
  const UnitTest t = unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP});
  std::size_t i = 0;
  std::size_t o = 0;
  unit_steps<LittleEndian, false>(in, in_len, out, out_len, t, &i, &o);
  return {i, o};
}

template <bool LittleEndian>
Progress rest(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_len, std::size_t i, std::size_t o) noexcept {
  return finish<LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP,
                                     NO_STOP);
}

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_KERNEL_SSE41_H
