// SPDX-License-Identifier: MIT
// The AVX2 bulk kernel, built with -mavx2 and called only when the CPU and
// OS have it. Sixteen single-unit characters a step are narrowed with one
// pack and one lane permute (big-endian input: shift, pack; little-endian:
// pack, byte swap); a step with a supplementary character takes sixteen
// characters as two halves of eight, each through a table shuffle per
// 128-bit lane that writes each pair in place. Fewer than sixteen single
// units at the end of the input or of the room are taken by the same test
// on a masked load and written with exactly their bytes; what follows a
// supplementary character there, and the end of a call that takes the
// mixed steps, goes through one eight-character step and the scalar
// reference. Either way the kernel stops exactly
// where the scalar reference does, reads nothing past the input's last
// whole character and writes nothing past its output.
//
// It is written by hand rather than being the generic 128-bit kernel
// (kernel_generic.h) over a layer, because its whole-width steps, the
// masked tail and the large-call streaming win by far: against that
// kernel built for SSE4.1, in icv_kernel_pairs on AMD EPYC (AVX2, no
// AVX-512), 64 KiB calls of BMP text run at 33.7-41.3 GB/s instead of
// 23.1-24.5, text with 10% supplementary characters at 12.9-15.1 instead
// of 5.9-6.1, 64-byte calls take 7.1-7.6 ns instead of 8.1-8.5.
//
// The kernel is inline, in an unnamed namespace, so that each file built
// with the same instruction set flags (the kernel's own entry points and
// the conversion call built around it) gets its own copy.
#ifndef ICV_KERNEL_AVX2_H
#define ICV_KERNEL_AVX2_H

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "bulk.h"

namespace icv::bulk {

namespace {

constexpr PairShuffle PAIRS = make_pair_shuffle();

// The shuffles of both lanes of an eight-character step in one entry per
// mask of supplementary characters, so that a step makes one load for them.
struct PairShuffle8 {
  alignas(32) unsigned char pattern[256][32];
  unsigned char length0[256];  // output bytes of lane 0
  unsigned char length[256];   // of both lanes
};

constexpr PairShuffle8 make_pair_shuffle8() {
  PairShuffle8 t{};
  for (unsigned m = 0; m < 256; ++m) {
    for (unsigned k = 0; k < 16; ++k) {
      t.pattern[m][k] = PAIRS.pattern[m & 15u][k];
      t.pattern[m][16 + k] = PAIRS.pattern[m >> 4][k];
    }
    t.length0[m] = PAIRS.length[m & 15u];
    t.length[m] = static_cast<unsigned char>(PAIRS.length[m & 15u] + PAIRS.length[m >> 4]);
  }
  return t;
}

constexpr PairShuffle8 PAIRS8 = make_pair_shuffle8();

// Bytes of room an eight-character step needs: its two 16-byte stores, the
// second at most 16 bytes in.
constexpr std::size_t MIXED_ROOM = 32;
// Single-unit steps in a row after which the mixed loop hands back to the
// sixteen-character loop: two bytes each of the mixed loop's 64-bit record.
constexpr unsigned BACK_TO_UNITS = 4;

inline __m256i load(const unsigned char* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store128(unsigned char* p, __m128i v) noexcept {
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
  return _mm_shuffle_epi8(
      v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASCENDING.bytes + k)));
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

inline __m256i set16(std::uint32_t v) noexcept {
  return _mm256_set1_epi16(static_cast<short>(v));
}

inline __m256i set32(std::uint32_t v) noexcept {
  return _mm256_set1_epi32(static_cast<int>(v));
}

// All-ones lanes where x <= c, unsigned.
inline __m256i at_most(__m256i x, std::uint32_t c) noexcept {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(x, set32(c)), x);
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
  __m256i high;     // bits that must be zero in every character
  __m256i swap;     // little-endian: unit bytes into output order
  __m256i f8;       // surrogate test: high byte & F8 == D8
  __m256i d8;
  __m256i one00;    // FFFE/FFFF test: w | 0100 == FFFF
  __m256i ones;
  __m256i stop_a;   // stops as output-order units
  __m256i stop_b;
};

// The fixed constants of the single-unit test as one table. A short call
// pays for building them in registers (the compiler's choice for a known
// constant: about three instructions each); loads from a table the
// compiler cannot see into cost one each.
struct UnitConstants {
  alignas(32) std::uint16_t high[2][16];  // [little-endian]
  alignas(32) std::uint16_t f8[16];
  alignas(32) std::uint16_t d8[16];
  alignas(32) std::uint16_t one00[16];
};

constexpr UnitConstants make_unit_constants() {
  UnitConstants c{};
  for (unsigned k = 0; k < 16; ++k) {
    c.high[0][k] = (k & 1u) == 0 ? 0xFFFFu : 0;
    c.high[1][k] = (k & 1u) != 0 ? 0xFFFFu : 0;
    c.f8[k] = 0x00F8;
    c.d8[k] = 0x00D8;
    c.one00[k] = 0x0100;
  }
  return c;
}

constexpr UnitConstants UNIT_CONSTANTS = make_unit_constants();

inline __m256i load_aligned(const std::uint16_t* p) noexcept {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool LittleEndian>
inline UnitTest unit_test(Stops s) noexcept {
  const UnitConstants* c = &UNIT_CONSTANTS;
  // Hides the table's contents from the optimiser, so that it loads them.
  __asm__("" : "+r"(c));
  return {load_aligned(c->high[LittleEndian ? 1 : 0]),
          _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                           1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14),
          load_aligned(c->f8), load_aligned(c->d8), load_aligned(c->one00),
          set16(0xFFFF), set16(swap16(s.a)), set16(swap16(s.b))};
}

// Sixteen characters as sixteen output units (high byte first in memory)
// in `units`, and in `bad` nonzero bits when one of them is not a plain
// single-unit character.
struct Units16 {
  __m256i units;
  __m256i bad;
};

template <bool LittleEndian, bool HasStops>
inline Units16 units16_of(__m256i a, __m256i b, const UnitTest& t) noexcept {
  // The high half of every character must be zero.
  const __m256i high = _mm256_and_si256(_mm256_or_si256(a, b), t.high);
  // w: each unit with its bytes in output order, i.e. byte-swapped; the
  // pack interleaves the 128-bit lanes of a and b.
  __m256i w;
  if constexpr (LittleEndian) {
    // Exact once `high` is zero.
    w = _mm256_shuffle_epi8(_mm256_packus_epi32(a, b), t.swap);
  } else {
    w = _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
  }
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  __m256i bad = _mm256_or_si256(
      _mm256_cmpeq_epi16(_mm256_and_si256(w, t.f8), t.d8),
      _mm256_cmpeq_epi16(_mm256_or_si256(w, t.one00), t.ones));
  if constexpr (HasStops) {
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpeq_epi16(w, t.stop_a),
                                               _mm256_cmpeq_epi16(w, t.stop_b)));
  }
  return {_mm256_permute4x64_epi64(w, 0xD8), _mm256_or_si256(bad, high)};
}

template <bool LittleEndian, bool HasStops>
inline Units16 units16(const unsigned char* p, const UnitTest& t) noexcept {
  return units16_of<LittleEndian, HasStops>(load(p), load(p + 32), t);
}

struct Mixed {
  __m256i bytes;  // lane 0: output of characters 0-3, lane 1: of 4-7
  unsigned len0;  // output bytes of lane 0
  unsigned len;   // of both lanes
  unsigned ok;    // mask of plain characters
  unsigned supp;  // mask of supplementary characters
};

inline bool all_plain(const Mixed& r) noexcept { return r.ok == 0xFFu; }

// Writes the first `n` bytes (an even count) of an eight-character step's
// output, `len0` of which are lane 0's, and not a byte more. The step's
// record comes apart into its fields here and below, since a record kept
// whole between steps goes through memory.
inline void store_head(unsigned char* p, __m256i bytes, unsigned len0, unsigned n) noexcept {
  if (n <= len0) {
    store_exact(p, _mm256_castsi256_si128(bytes), n);
  } else {
    store_8_to_16(p, _mm256_castsi256_si128(bytes), len0);
    store_exact(p + len0, _mm256_extracti128_si256(bytes, 1), n - len0);
  }
}

// Output bytes of the first `n` characters (n up to 16) of which those in
// `supp` are supplementary.
inline unsigned output_bytes(unsigned supp, unsigned n) noexcept {
  return 2 * n + 2 * static_cast<unsigned>(__builtin_popcount(supp & ((1u << n) - 1u)));
}

// Writes the output of a step's leading plain characters and not a byte
// more; returns how many characters and bytes that is.
inline Progress store_plain(unsigned char* p, __m256i bytes, unsigned len0, unsigned ok,
                            unsigned supp) noexcept {
  const unsigned plain = static_cast<unsigned>(__builtin_ctz(~ok));
  const unsigned len = output_bytes(supp, plain);
  store_head(p, bytes, len0, len);
  return {4 * std::size_t{plain}, len};
}

// The constants of the mixed steps as one table, loaded once per call from
// a table the compiler cannot see into: built in registers they cost
// about three instructions each, which a short call pays in full, and a
// loop that holds two steps' values would build some anew in every step.
struct MixedConstants {
  alignas(32) std::uint8_t swap32[32];  // big-endian characters to native
  alignas(32) std::uint32_t d800[8];    // range test (not_plain8): v ^ D800 + 7FFFF800 > 8010F7FF
  alignas(32) std::uint32_t shift[8];
  alignas(32) std::uint32_t limit[8];
  alignas(32) std::uint32_t one[8];     // FFFE/FFFF test: v | 1 == FFFF
  alignas(32) std::uint32_t ffff[8];
  alignas(32) std::uint32_t bits[8];    // 07FF03FF: the bits of a pair's units
  alignas(32) std::uint32_t surrogates[8];  // D7C0DC00
};

constexpr MixedConstants make_mixed_constants() {
  MixedConstants t{};
  for (unsigned k = 0; k < 32; ++k) t.swap32[k] = static_cast<std::uint8_t>((k & ~3u) + 3 - (k & 3u));
  for (unsigned k = 0; k < 8; ++k) {
    t.d800[k] = 0xD800u;
    t.shift[k] = 0x7FFFF800u;
    t.limit[k] = 0x8010F7FFu;
    t.one[k] = 1;
    t.ffff[k] = 0xFFFFu;
    t.bits[k] = 0x07FF03FFu;
    t.surrogates[k] = 0xD7C0DC00u;
  }
  return t;
}

constexpr MixedConstants MIXED_CONSTANTS = make_mixed_constants();

struct MixedKeep {
  __m256i swap32;
  __m256i d800;
  __m256i shift;
  __m256i limit;
  __m256i one;
  __m256i ffff;
  __m256i bits;
  __m256i surrogates;
  __m256i stop_a;  // stops as native characters
  __m256i stop_b;
};

inline __m256i load_table(const void* p) noexcept {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

inline MixedKeep mixed_keep(Stops s) noexcept {
  const MixedConstants* t = &MIXED_CONSTANTS;
  __asm__("" : "+r"(t));
  return {load_table(t->swap32), load_table(t->d800), load_table(t->shift),
          load_table(t->limit),  load_table(t->one),  load_table(t->ffff),
          load_table(t->bits),   load_table(t->surrogates), set32(s.a), set32(s.b)};
}

// Eight characters from p as native values.
template <bool LittleEndian>
inline __m256i native8(const unsigned char* p, const MixedKeep& k) noexcept {
  const __m256i v = load(p);
  if constexpr (LittleEndian) {
    return v;
  } else {
    return _mm256_shuffle_epi8(v, k.swap32);
  }
}

// All-ones lanes for the characters that are not plain: above U+10FFFF,
// surrogates, U+FFFE and U+FFFF, and the stops. The XOR with D800 swaps
// the surrogates with U+0000..U+07FF and keeps every value above U+FFFF
// where it is, so all but U+FFFE and U+FFFF are plain exactly when the
// result lies in 0800..10FFFF; adding 7FFFF800 moves that range to the
// bottom of the signed values, where one signed compare finds it.
template <bool HasStops>
inline __m256i not_plain8(__m256i v, const MixedKeep& k) noexcept {
  __m256i bad = _mm256_or_si256(
      _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_xor_si256(v, k.d800), k.shift), k.limit),
      _mm256_cmpeq_epi32(_mm256_or_si256(v, k.one), k.ffff));
  if constexpr (HasStops) {
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpeq_epi32(v, k.stop_a),
                                               _mm256_cmpeq_epi32(v, k.stop_b)));
  }
  return bad;
}

// The output of eight plain characters, lane by lane (see Mixed), and the
// mask of the supplementary ones.
struct Pairs8 {
  __m256i bytes;
  unsigned supp;
};

inline Pairs8 pairs8(__m256i v, const MixedKeep& k) noexcept {
  // Signed compare is right for every plain value (at most U+10FFFF); the
  // others are never written.
  const __m256i supp = _mm256_cmpgt_epi32(v, k.ffff);
  const unsigned m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(supp)));
  // (0xD7C0 + (v >> 10)) << 16 | (0xDC00 + (v & 0x3FF)), the same as
  // (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF)) for w = v - 0x10000:
  // the high half from v << 6 (v >> 10 takes 11 bits), the low half from v.
  const __m256i pair = _mm256_add_epi32(
      _mm256_and_si256(_mm256_blend_epi16(v, _mm256_slli_epi32(v, 6), 0xAA), k.bits),
      k.surrogates);
  const __m256i x = _mm256_blendv_epi8(v, pair, supp);
  return {_mm256_shuffle_epi8(x, load_table(PAIRS8.pattern[m])), m};
}

// Eight characters of any plain kind.
template <bool LittleEndian, bool HasStops>
inline Mixed mixed8(const unsigned char* p, const MixedKeep& k) noexcept {
  const __m256i v = native8<LittleEndian>(p, k);
  const unsigned ok = static_cast<unsigned>(_mm256_movemask_ps(
                          _mm256_castsi256_ps(not_plain8<HasStops>(v, k)))) ^ 0xFFu;
  const Pairs8 r = pairs8(v, k);
  return {r.bytes, PAIRS8.length0[r.supp], PAIRS8.length[r.supp], ok, r.supp};
}

// Writes a step's whole output (`len` bytes, `len0` of them from lane 0)
// and not a byte more.
inline void store_step(unsigned char* q, __m256i bytes, unsigned len0, unsigned len) noexcept {
  // The first store runs past lane 0's output by at most 8 bytes, all of
  // which lane 1's output (8 bytes or more) overwrites.
  store128(q, _mm256_castsi256_si128(bytes));
  store_8_to_16(q + len0, _mm256_extracti128_si256(bytes, 1), len - len0);
}

// Sixteen characters at p, the last of a call, as far as they are plain
// and their whole output fits in `room` (32 bytes or more): one mixed step
// with nothing around it, for a short call with a pair, which the mixed
// loop's setup would cost more than the step itself.
template <bool LittleEndian>
inline Progress last_block(const unsigned char* p, unsigned char* q, std::size_t room) noexcept {
  const MixedKeep k = mixed_keep(Stops{NO_STOP, NO_STOP});
  const __m256i va = native8<LittleEndian>(p, k);
  const __m256i vb = native8<LittleEndian>(p + 32, k);
  const unsigned bad =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(not_plain8<false>(va, k)))) |
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(not_plain8<false>(vb, k)))) << 8;
  const Pairs8 a = pairs8(va, k);
  const Pairs8 b = pairs8(vb, k);
  const unsigned supp = a.supp | b.supp << 8;
  unsigned n = static_cast<unsigned>(__builtin_ctz(bad | 0x10000u));
  unsigned len = output_bytes(supp, n);
  // Only characters whose whole output fits are taken.
  while (len > room) len = output_bytes(supp, --n);
  const unsigned len_a = PAIRS8.length[a.supp];
  if (len <= len_a) {
    store_head(q, a.bytes, PAIRS8.length0[a.supp], len);
  } else {
    store_step(q, a.bytes, PAIRS8.length0[a.supp], len_a);
    store_head(q + len_a, b.bytes, PAIRS8.length0[b.supp], len - len_a);
  }
  return {4 * std::size_t{n}, len};
}

// As many sixteen-character steps from (*i, *o) as the text, the input and
// the room allow.
template <bool LittleEndian, bool HasStops>
inline void unit_steps(const unsigned char* in, std::size_t in_len,
                       unsigned char* out, std::size_t out_len,
                       const UnitTest& t, std::size_t* i, std::size_t* o) noexcept {
  std::size_t steps = std::min((in_len - *i) / 64, (out_len - *o) / 32);
  const unsigned char* p = in + *i;
  unsigned char* q = out + *o;
  for (; steps != 0; --steps) {
    const Units16 r = units16<LittleEndian, HasStops>(p, t);
    if (_mm256_testz_si256(r.bad, r.bad) == 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), r.units);
    p += 64;
    q += 32;
  }
  *i = static_cast<std::size_t>(p - in);
  *o = static_cast<std::size_t>(q - out);
}

// The rest of a call from (i, o) once the sixteen-character steps have
// stopped: sixteen characters of any plain kind a step, back to the
// single-unit steps after a run of single units, then eight-character
// steps and the scalar reference for the end. Kept out of line so that a
// call whose text is all single units pays nothing for it.
template <bool LittleEndian, bool HasStops>
[[gnu::noinline]] Progress finish(const unsigned char* in, std::size_t in_len,
                                  unsigned char* out, std::size_t out_len,
                                  std::size_t i, std::size_t o,
                                  std::uint32_t stop_a,
                                  std::uint32_t stop_b) noexcept {
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  const MixedKeep k = mixed_keep(s);
  for (;;) {
    // A step writes at most 64 bytes, so this many steps always have the
    // room they need.
    std::size_t steps = std::min((in_len - i) / 64, (out_len - o) / 64);
    if (steps == 0) break;
    const unsigned char* p = in + i;
    unsigned char* q = out + o;
    // The supplementary masks of the last steps, two bytes each: zero
    // once BACK_TO_UNITS steps in a row held single units only. Kept as
    // data rather than as a counter, whose reset the compiler makes a
    // branch on each step's text: taken about half the time on text with
    // a pair in every sixteen characters or so, and resolved only once
    // that step's input has arrived, which serialises the loads when the
    // input comes from beyond the core's own caches (three times slower
    // at 16 MiB).
    std::uint64_t recent = ~0ull;
    for (; steps != 0; --steps) {
      const __m256i va = native8<LittleEndian>(p, k);
      const __m256i vb = native8<LittleEndian>(p + 32, k);
      const __m256i bad_a = not_plain8<HasStops>(va, k);
      const __m256i bad_b = not_plain8<HasStops>(vb, k);
      const __m256i bad = _mm256_or_si256(bad_a, bad_b);
      const Pairs8 a = pairs8(va, k);
      const Pairs8 b = pairs8(vb, k);
      const unsigned len0_a = PAIRS8.length0[a.supp];
      const unsigned len_a = PAIRS8.length[a.supp];
      const unsigned len0_b = PAIRS8.length0[b.supp];
      const unsigned len_b = PAIRS8.length[b.supp];
      if (_mm256_testz_si256(bad, bad) == 0) {
        // The call ends in this step, in front of its first character
        // that is not plain.
        const unsigned ok_a = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bad_a))) ^ 0xFFu;
        if (ok_a != 0xFFu) {
          const Progress t = store_plain(q, a.bytes, len0_a, ok_a, a.supp);
          return {static_cast<std::size_t>(p - in) + t.in_bytes,
                  static_cast<std::size_t>(q - out) + t.out_bytes};
        }
        const unsigned ok_b = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bad_b))) ^ 0xFFu;
        store_step(q, a.bytes, len0_a, len_a);
        const Progress t = store_plain(q + len_a, b.bytes, len0_b, ok_b, b.supp);
        return {static_cast<std::size_t>(p + 32 - in) + t.in_bytes,
                static_cast<std::size_t>(q + len_a - out) + t.out_bytes};
      }
      // Each 16-byte store but the last runs past its own output by at
      // most 8 bytes, into the output of the next store (8 bytes or more);
      // the last ends exactly.
      store128(q, _mm256_castsi256_si128(a.bytes));
      store128(q + len0_a, _mm256_extracti128_si256(a.bytes, 1));
      store_step(q + len_a, b.bytes, len0_b, len_b);
      p += 64;
      q += len_a + len_b;
      recent = recent << 16 | a.supp | b.supp << 8;
      if (recent == 0) break;
    }
    i = static_cast<std::size_t>(p - in);
    o = static_cast<std::size_t>(q - out);
    if (steps == 0) break;
    // The single-unit test's constants are made here, not held through
    // the mixed loop, which needs every vector register it has.
    unit_steps<LittleEndian, HasStops>(in, in_len, out, out_len, unit_test<LittleEndian>(s),
                                       &i, &o);
  }
  if (i == in_len) return {i, o};
  // Eight characters a step while they fit, then the scalar reference.
  if (in_len - i >= 32 && out_len - o >= MIXED_ROOM) {
    const Mixed r = mixed8<LittleEndian, HasStops>(in + i, k);
    if (!all_plain(r)) {
      const Progress t = store_plain(out + o, r.bytes, r.len0, r.ok, r.supp);
      return {i + t.in_bytes, o + t.out_bytes};
    }
    store_step(out + o, r.bytes, r.len0, r.len);
    i += 32;
    o += r.len;
  }
  const Progress rest =
      scalar<LittleEndian>(in + i, in_len - i, out + o, out_len - o, stop_a, stop_b);
  return {i + rest.in_bytes, o + rest.out_bytes};
}

// Lanes 0 to n-1 all ones, the rest zero (n up to 8).
inline __m256i first_lanes(unsigned n) noexcept {
  return _mm256_cmpgt_epi32(set32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Selectors for the 16 bytes from k (0 to 16) of a 32-byte vector held as
// two lanes: LOW from k picks lane 0's bytes from k on, HIGH from k picks
// lane 1's bytes into the places after them; 0x80 zeroes.
struct LaneJoin {
  unsigned char low[32];
  unsigned char high[32];
};

constexpr LaneJoin make_lane_join() {
  LaneJoin t{};
  for (unsigned j = 0; j < 32; ++j) {
    t.low[j] = j < 16 ? static_cast<unsigned char>(j) : 0x80;
    t.high[j] = j < 16 ? 0x80 : static_cast<unsigned char>(j - 16);
  }
  return t;
}

constexpr LaneJoin LANE_JOIN = make_lane_join();

// Writes the first `len` bytes of `v` (an even count up to 32) and not a
// byte more.
inline void store_exact32(unsigned char* q, __m256i v, unsigned len) noexcept {
  const __m128i lo = _mm256_castsi256_si128(v);
  if (len < 16) {
    store_exact(q, lo, len);
    return;
  }
  // Bytes 0-15, then the 16 ending at `len`, joined from both lanes.
  const unsigned k = len - 16;
  const __m128i hi = _mm256_extracti128_si256(v, 1);
  const __m128i tail = _mm_or_si128(
      _mm_shuffle_epi8(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(LANE_JOIN.low + k))),
      _mm_shuffle_epi8(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(LANE_JOIN.high + k))));
  store128(q, lo);
  store128(q + k, tail);
}

// The sixteen-character steps of a large call (streams_output), its
// output written, after STREAM_AFTER_BYTES of it with ordinary steps (a
// run that ends before them never streams), with streaming stores of
// whole aligned 64-byte lines, two steps to a line: first, the units in
// front of the first line boundary, from the first two steps, with exact
// stores. Stops in front of the first pair of steps that holds a
// character that is no plain single unit, or where fewer than two steps
// are left, for the ordinary steps to go on.
// An output at an odd address has no unit on a boundary and is left to
// the ordinary steps, as is a call whose first two steps are not all
// single units. The stores are ordered before anything written after them
// (sfence), so the call returns with its output in memory order.
template <bool LittleEndian>
[[gnu::noinline]] void stream_unit_steps(const unsigned char* in, std::size_t in_len,
                                         unsigned char* out, std::size_t out_len,
                                         const UnitTest& t, std::size_t* i,
                                         std::size_t* o) noexcept {
  const std::size_t run_end = *i + 2 * STREAM_AFTER_BYTES;
  if (in_len - *i <= 2 * STREAM_AFTER_BYTES) return;
  unit_steps<LittleEndian, false>(in, run_end, out, out_len, t, i, o);
  if (*i != run_end) return;
  const unsigned char* p = in + *i;
  unsigned char* q = out + *o;
  std::size_t pairs = std::min((in_len - *i) / 128, (out_len - *o) / 64);
  const unsigned head = static_cast<unsigned>((0 - reinterpret_cast<std::uintptr_t>(q)) & 63);
  if (pairs < 2 || head % 2 != 0) return;
  const Units16 r0 = units16<LittleEndian, false>(p, t);
  const Units16 r1 = units16<LittleEndian, false>(p + 64, t);
  const __m256i bad = _mm256_or_si256(r0.bad, r1.bad);
  if (_mm256_testz_si256(bad, bad) == 0) return;
  store_exact32(q, r0.units, std::min(head, 32u));
  if (head > 32) store_exact32(q + 32, r1.units, head - 32);
  p += 2 * std::size_t{head};
  q += head;
  for (--pairs; pairs != 0; --pairs) {
    const Units16 a = units16<LittleEndian, false>(p, t);
    const Units16 b = units16<LittleEndian, false>(p + 64, t);
    const __m256i either = _mm256_or_si256(a.bad, b.bad);
    if (_mm256_testz_si256(either, either) == 0) break;
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q), a.units);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q + 32), b.units);
    p += 128;
    q += 64;
  }
  _mm_sfence();
  *i = static_cast<std::size_t>(p - in);
  *o = static_cast<std::size_t>(q - out);
}

// Writes the `n` single units (n < 16) in front of a stop that ends the
// call, at (i, o); `units` holds the units of the sixteen characters at i.
template <bool LittleEndian>
inline Progress units_before_stop(const unsigned char* in, unsigned char* out, std::size_t i,
                                  std::size_t o, unsigned n, __m256i units) noexcept {
  if (i >= 64) {
    // The sixteen characters in front of the stop are single units this
    // call has converted or converts now: their 32 bytes of output, stored
    // to end exactly at the stop, rewrite the earlier ones with the same
    // values and need no length-dependent store. They lie within the
    // input, in front of the stop.
    const unsigned char* w = in + i + 4 * n - 64;
    __m256i c = load(w);
    __m256i d = load(w + 32);
    if constexpr (!LittleEndian) {
      const __m256i swap32 = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                              3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
      c = _mm256_shuffle_epi8(c, swap32);
      d = _mm256_shuffle_epi8(d, swap32);
    }
    const __m256i swap16s = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                             1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 2 * n - 32),
                        _mm256_permute4x64_epi64(
                            _mm256_shuffle_epi8(_mm256_packus_epi32(c, d), swap16s), 0xD8));
  } else {
    // Those from character n on are not written.
    store_exact32(out + o, units, 2 * n);
  }
  return {i + 4 * std::size_t{n}, o + 2 * std::size_t{n}};
}

// Where the sixteen-character steps stopped: at a block that holds a
// character that is not a plain single unit, or with fewer than sixteen
// characters left in the input or room for fewer than sixteen units. When
// what ends the leading single units is no plain supplementary character,
// the call ends right in front of it, so those units are written here and
// the mixed steps, which cost far more, are skipped: the common case of
// text with an illegal character now and then, and of the end of a call.
// A whole block with a character above U+FFFF (most likely a pair) goes to
// the mixed steps at once, the call's last sixteen characters to a single
// mixed step without the loop around it. A partial block is loaded with a
// mask, so that nothing past the input's last whole character is read.
// The mixed steps from a whole block at i that holds a character with a
// high half: a single step for the call's last sixteen characters, else
// the mixed loop.
template <bool LittleEndian>
[[gnu::noinline]] Progress mixed_block(const unsigned char* in, std::size_t in_len,
                                       unsigned char* out, std::size_t out_len, std::size_t i,
                                       std::size_t o) noexcept {
  if (in_len - i < 68) {
    const Progress t = last_block<LittleEndian>(in + i, out + o, out_len - o);
    return {i + t.in_bytes, o + t.out_bytes};
  }
  return finish<LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP, NO_STOP);
}

// The partial block at i: fewer than sixteen characters left in the input,
// or room for fewer than sixteen units.
template <bool LittleEndian>
[[gnu::noinline]] Progress partial_block(const unsigned char* in, std::size_t in_len,
                                         unsigned char* out, std::size_t out_len, std::size_t i,
                                         std::size_t o) noexcept {
  const std::size_t left = (in_len - i) / 4;
  const std::size_t fits = (out_len - o) / 2;
  const unsigned char* p = in + i;
  const unsigned n = static_cast<unsigned>(std::min(left, std::size_t{16}));
  // The characters this block may take.
  const unsigned cap = static_cast<unsigned>(std::min(left, fits));
  const int* q = reinterpret_cast<const int*>(p);
  __m256i a = _mm256_maskload_epi32(q, first_lanes(std::min(n, 8u)));
  __m256i b = n > 8 ? _mm256_maskload_epi32(q + 8, first_lanes(n - 8)) : _mm256_setzero_si256();
  if constexpr (!LittleEndian) {
    const __m256i swap32 = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                            3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    a = _mm256_shuffle_epi8(a, swap32);
    b = _mm256_shuffle_epi8(b, swap32);
  }
  const auto single = [](__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(
        at_most(v, 0xD7FF), at_most(_mm256_sub_epi32(v, set32(0xE000)), 0x1FFD)))));
  };
  // Lanes from `cap` on (none read, or no room) end the units.
  const unsigned plain = (single(a) | single(b) << 8) & ((1u << cap) - 1u);
  const unsigned k = static_cast<unsigned>(__builtin_ctz(~plain));
  const __m256i swap16s = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                           1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i units =
      _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_packus_epi32(a, b), swap16s), 0xD8);
  if (k < cap && plain_supplementary(load_char<LittleEndian>(p + 4 * k))) {
    if (in_len - i >= 32 && out_len - o >= MIXED_ROOM) {
      return finish<LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP, NO_STOP);
    }
    // Too little left for a mixed step: the units, then the scalar
    // reference for the rest.
    store_exact32(out + o, units, 2 * k);
    const Progress rest = scalar<LittleEndian>(p + 4 * k, in_len - i - 4 * k, out + o + 2 * k,
                                               out_len - o - 2 * k, NO_STOP, NO_STOP);
    return {i + 4 * k + rest.in_bytes, o + 2 * k + rest.out_bytes};
  }
  return units_before_stop<LittleEndian>(in, out, i, o, k, units);
}

// Where the sixteen-character steps stopped: at a block that holds a
// character that is not a plain single unit, or with fewer than sixteen
// characters left in the input or room for fewer than sixteen units. When
// what ends the leading single units is no plain supplementary character,
// the call ends right in front of it, so those units are written here and
// the mixed steps, which cost far more, are skipped: the common case of
// text with an illegal character now and then, and of the end of a call.
// A whole block with a character above U+FFFF (most likely a pair) goes to
// the mixed steps at once. A partial block is loaded with a mask, so that
// nothing past the input's last whole character is read. The other cases
// are functions of their own, reached by a tail call, so that this common
// one saves no registers.
template <bool LittleEndian>
[[gnu::noinline]] Progress after_units(const unsigned char* in,
                                       std::size_t in_len, unsigned char* out,
                                       std::size_t out_len, std::size_t i,
                                       std::size_t o) noexcept {
  if (in_len - i < 64 || out_len - o < 32) {
    if (in_len - i < 4 || out_len - o < 2) return {i, o};
    return partial_block<LittleEndian>(in, in_len, out, out_len, i, o);
  }
  const __m256i a = load(in + i);
  const __m256i b = load(in + i + 32);
  const __m256i high = _mm256_set1_epi32(LittleEndian ? static_cast<int>(0xFFFF0000u) : 0x0000FFFF);
  if (_mm256_testz_si256(_mm256_or_si256(a, b), high) != 0) {
    // No high half: the single-unit test of the units themselves is
    // exact, and the stop is a surrogate, U+FFFE or U+FFFF.
    const Units16 r =
        units16_of<LittleEndian, false>(a, b, unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP}));
    const auto bad =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(r.bad, 0xD8)));
    if (bad != 0) {
      return units_before_stop<LittleEndian>(in, out, i, o,
                                             static_cast<unsigned>(__builtin_ctz(bad)) / 2,
                                             r.units);
    }
  }
  return mixed_block<LittleEndian>(in, in_len, out, out_len, i, o);
}

// The sixteen-character steps from (i, o), as unit_steps, for the bulk
// entry: when the block that stops them holds no character above U+FFFF,
// the single-unit test the loop has just made is exact, so the units in
// front of the stop are written here and the call ends (`ended`), which is
// the common stop of text with an illegal character now and then; any
// other stop is left to after_units.
struct RunEnd {
  Progress at;
  bool ended;
};

template <bool LittleEndian>
inline RunEnd unit_run(const unsigned char* in, std::size_t in_len, unsigned char* out,
                       std::size_t out_len, const UnitTest& t, std::size_t i,
                       std::size_t o) noexcept {
  std::size_t steps = std::min((in_len - i) / 64, (out_len - o) / 32);
  const unsigned char* p = in + i;
  unsigned char* q = out + o;
  for (; steps != 0; --steps) {
    const Units16 r = units16<LittleEndian, false>(p, t);
    if (_mm256_testz_si256(r.bad, r.bad) == 0) {
      if (_mm256_testz_si256(_mm256_or_si256(load(p), load(p + 32)), t.high) != 0) {
        const auto bad =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(r.bad, 0xD8)));
        return {units_before_stop<LittleEndian>(in, out, static_cast<std::size_t>(p - in),
                                                static_cast<std::size_t>(q - out),
                                                static_cast<unsigned>(__builtin_ctz(bad)) / 2,
                                                r.units),
                true};
      }
      break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), r.units);
    p += 64;
    q += 32;
  }
  return {{static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out)}, false};
}

// A call large enough to stream its output, from (i, o): all of a call
// that the lead left whole.
template <bool LittleEndian>
[[gnu::noinline]] Progress large_rest(const unsigned char* in, std::size_t in_len,
                                      unsigned char* out, std::size_t out_len, std::size_t i,
                                      std::size_t o) noexcept {
  const UnitTest t = unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP});
  if (streams_output(in_len - i, out_len - o)) {
    // A large call on text with a stop now and then starts here again
    // after each stop: its run, which ends before it would stream, goes
    // to its stop here, with no call and no single-unit test in memory
    // for the streaming steps (which begin with a run of their own).
    // Far within the input: streams_output asks for megabytes.
    const std::size_t run_end = i + 2 * STREAM_AFTER_BYTES;
    unit_steps<LittleEndian, false>(in, run_end, out, out_len, t, &i, &o);
    if (i != run_end) return after_units<LittleEndian>(in, in_len, out, out_len, i, o);
    stream_unit_steps<LittleEndian>(in, in_len, out, out_len,
                                    unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP}), &i, &o);
  }
  const RunEnd r = unit_run<LittleEndian>(in, in_len, out, out_len, t, i, o);
  if (r.ended || r.at.in_bytes == in_len) return r.at;
  return after_units<LittleEndian>(in, in_len, out, out_len, r.at.in_bytes, r.at.out_bytes);
}

template <bool LittleEndian>
Progress dispatch(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  // Any stop but the common "none" takes the general path.
  if ((stop_a & stop_b) != NO_STOP) {
    return finish<LittleEndian, true>(in, in_len, out, out_len, 0, 0, stop_a, stop_b);
  }
  // The streaming steps take the single-unit test by reference, which
  // would keep it in memory for every call.
  if (streams_output(in_len, out_len)) return large_rest<LittleEndian>(in, in_len, out, out_len, 0, 0);
  const RunEnd r = unit_run<LittleEndian>(in, in_len, out, out_len,
                                          unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP}), 0, 0);
  if (r.ended || r.at.in_bytes == in_len) return r.at;
  return after_units<LittleEndian>(in, in_len, out, out_len, r.at.in_bytes, r.at.out_bytes);
}

// The two parts of the kernel for text with no stop value, for the
// conversion call's front (call_front.h): the leading single-unit steps,
// inline, and the rest from (i, o), out of line. A call with input enough
// to stream its output (streams_output) takes nothing in the lead and all
// of it in the rest: one compare of the input's length, which a front that
// leads only short calls drops.
template <bool LittleEndian>
[[gnu::always_inline]] inline Progress lead(const unsigned char* in,
                                            std::size_t in_len,
                                            unsigned char* out,
                                            std::size_t out_len) noexcept {
  if (__builtin_expect(in_len >= 2 * STREAM_OUTPUT_BYTES, 0)) return {0, 0};
  const UnitTest t = unit_test<LittleEndian>(Stops{NO_STOP, NO_STOP});
  std::size_t i = 0;
  std::size_t o = 0;
  unit_steps<LittleEndian, false>(in, in_len, out, out_len, t, &i, &o);
  return {i, o};
}

// Both parts it calls are out of line, so that the front's part around
// this one saves no registers for them.
template <bool LittleEndian>
Progress rest(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_len, std::size_t i, std::size_t o) noexcept {
  if (in_len - i >= 2 * STREAM_OUTPUT_BYTES) {
    return large_rest<LittleEndian>(in, in_len, out, out_len, i, o);
  }
  return after_units<LittleEndian>(in, in_len, out, out_len, i, o);
}

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_KERNEL_AVX2_H
