// SPDX-License-Identifier: MIT
// The bulk kernel, written once over a vector layer `S` (vec_sse41.h,
// vec_avx2.h, vec_avx512.h, vec_neon.h) and built once per instruction set;
// the layer's width (S::BYTES, a vector of S::BYTES / 4 characters) sets
// every step's size. A single-unit step takes two vectors of characters and
// narrows them into one vector of units (S::narrow: the half of each
// character that holds its value, byte-swapped as the byte order needs). A
// step with a supplementary character takes two vectors of characters,
// each through a table shuffle per 128-bit lane that writes each pair in
// place, or, on a layer that packs them (S::PACKED_PAIRS), a compress of
// its 16-bit units. A compare's answer is the layer's mask of 16- or
// 32-bit lanes (S::M16, S::M32): a vector of all-ones lanes up to 256
// bits, a mask register on AVX-512.
//
// Where the single-unit steps stop in front of a character that is not
// plain at all (the common stop of text with an illegal character now and
// then), the units in front of it are written at once and the mixed steps,
// which cost far more, are skipped. A layer with masked loads
// (S::MASKED_LOAD) takes the characters at the input's end with the same
// test on a masked load, and one with masked stores as well
// (S::MASKED_STORE) ends a call with masked mixed steps and writes every
// partial output with one masked store; whatever no vector step takes is
// finished by the scalar reference. Either way the kernel stops exactly
// where the scalar reference does, reads nothing past the input's last
// whole character and writes nothing past its output.
//
// Every function is inline, in an unnamed namespace, so that each file
// built with the same instruction set flags (the kernel's own entry points
// and the conversion call built around it) gets its own copy.
#ifndef ICV_KERNEL_GENERIC_H
#define ICV_KERNEL_GENERIC_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bulk.h"

namespace icv::bulk {

namespace {

namespace generic {

// Characters in a vector, and 128-bit lanes in one: a table shuffle works
// within each lane, so a mixed step's output is one lane's after another.
template <class S>
constexpr unsigned CHARS = S::BYTES / 4;
template <class S>
constexpr unsigned LANES = S::BYTES / 16;

// Single-unit steps in a row after which the mixed loop hands back to the
// single-unit loop.
constexpr unsigned BACK_TO_UNITS = 4;

constexpr PairShuffle PAIRS = make_pair_shuffle();

// The shuffles of all lanes of a vector of C characters in one entry per
// mask of supplementary characters, so that a step makes one load for
// them, and the output bytes of lane 0 and of the whole vector.
template <unsigned C>
struct PairTable {
  alignas(4 * C) unsigned char pattern[1u << C][4 * C];
  unsigned char length0[1u << C];
  unsigned char length[1u << C];
};

template <unsigned C>
constexpr PairTable<C> make_pair_table() {
  PairTable<C> t{};
  for (unsigned m = 0; m < (1u << C); ++m) {
    unsigned len = 0;
    for (unsigned lane = 0; lane < C / 4; ++lane) {
      const unsigned part = (m >> (4 * lane)) & 15u;
      for (unsigned k = 0; k < 16; ++k) t.pattern[m][16 * lane + k] = PAIRS.pattern[part][k];
      if (lane == 0) t.length0[m] = PAIRS.length[part];
      len += PAIRS.length[part];
    }
    t.length[m] = static_cast<unsigned char>(len);
  }
  return t;
}

template <class S>
constexpr PairTable<CHARS<S>> PAIR_TABLE = make_pair_table<CHARS<S>>();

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

// Selectors for the 16 bytes from k (0 to 16) of two 128-bit lanes: LOW
// from k picks lane 0's bytes from k on, HIGH from k picks lane 1's bytes
// into the places after them; 0x80 zeroes.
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

// The stores below take one 128-bit lane (layer L, S::Lane) at a time.

// The bytes of `v` from k on, at the front; the last k bytes are any.
template <class L>
inline typename L::V bytes_from(typename L::V v, unsigned k) noexcept {
  return L::table(v, L::load(ASCENDING.bytes + k));
}

// Writes the first `len` bytes of `v` (8 to 16) and not a byte more: two
// 8-byte stores, the second ending exactly at `len`.
template <class L>
inline void store_8_to_16(unsigned char* p, typename L::V v, unsigned len) noexcept {
  L::store8(p, v);
  L::store8(p + len - 8, bytes_from<L>(v, len - 8));
}

// Writes the first `len` bytes of `v`, an even count up to 16, and not a
// byte more. A caller's room may end on a page it cannot write, or be read
// by another thread, so bytes past the output are never stored, not even
// with their own values.
template <class L>
inline void store_exact(unsigned char* p, typename L::V v, unsigned len) noexcept {
  if (len >= 8) {
    store_8_to_16<L>(p, v, len);
  } else if (len >= 4) {
    L::store4(p, v);
    L::store4(p + len - 4, bytes_from<L>(v, len - 4));
  } else if (len != 0) {
    L::store2(p, v);
  }
}

// Writes the first `len` bytes of a whole vector (an even count up to
// S::BYTES) and not a byte more, a 128-bit lane at a time.
template <class S>
inline void store_exact_lanes(unsigned char* q, typename S::V v, unsigned len) noexcept {
  using L = typename S::Lane;
  static_assert(LANES<S> == 1 || LANES<S> == 2, "one or two 128-bit lanes");
  const typename L::V lo = S::template lane<0>(v);
  if constexpr (LANES<S> == 1) {
    store_exact<L>(q, lo, len);
  } else {
    if (len < 16) {
      store_exact<L>(q, lo, len);
      return;
    }
    // Bytes 0-15, then the 16 ending at `len`, joined from both lanes.
    const unsigned k = len - 16;
    const typename L::V hi = S::template lane<1>(v);
    const typename L::V tail = L::or_(L::table(lo, L::load(LANE_JOIN.low + k)),
                                      L::table(hi, L::load(LANE_JOIN.high + k)));
    L::store(q, lo);
    L::store(q + k, tail);
  }
}

// Writes the first `len` bytes of a whole vector (an even count up to
// S::BYTES) and not a byte more: one masked store where the layer has
// them.
template <class S>
inline void store_exact_vector(unsigned char* q, typename S::V v, unsigned len) noexcept {
  if constexpr (S::MASKED_STORE) {
    S::store_first16(q, v, len / 2);
  } else {
    store_exact_lanes<S>(q, v, len);
  }
}

// The stores of a mixed step's output below take it lane by lane, `len0`
// bytes of it lane 0's; a layer that packs it (S::PACKED_PAIRS) has it in
// order in one vector, written with one store, masked where it must end
// exactly.

// Writes the first `n` bytes (an even count) of a mixed step's output,
// `len0` of which are lane 0's, and not a byte more.
template <class S>
inline void store_head(unsigned char* p, typename S::V bytes, unsigned len0, unsigned n) noexcept {
  if constexpr (S::PACKED_PAIRS) {
    S::store_first8(p, bytes, n);
  } else if constexpr (LANES<S> == 1) {
    store_exact<typename S::Lane>(p, S::template lane<0>(bytes), n);
  } else if (n <= len0) {
    store_exact<typename S::Lane>(p, S::template lane<0>(bytes), n);
  } else {
    using L = typename S::Lane;
    store_8_to_16<L>(p, S::template lane<0>(bytes), len0);
    store_exact<L>(p + len0, S::template lane<1>(bytes), n - len0);
  }
}

// Writes a mixed step's whole output (`len` bytes, `len0` of them from lane
// 0) and not a byte more.
template <class S>
inline void store_step(unsigned char* q, typename S::V bytes, unsigned len0, unsigned len) noexcept {
  if constexpr (S::PACKED_PAIRS) {
    S::store_first8(q, bytes, len);
  } else if constexpr (LANES<S> == 1) {
    store_8_to_16<typename S::Lane>(q, S::template lane<0>(bytes), len);
  } else {
    using L = typename S::Lane;
    // The first store runs past lane 0's output by at most 8 bytes, all of
    // which lane 1's output (8 bytes or more) overwrites.
    L::store(q, S::template lane<0>(bytes));
    store_8_to_16<L>(q + len0, S::template lane<1>(bytes), len - len0);
  }
}

// Writes a mixed step's output with whole stores, which run past it by up
// to 8 bytes (packed: by up to half a vector, as a step's output is at
// least half a vector): for a step that another step's output follows.
template <class S>
inline void store_loose(unsigned char* q, typename S::V bytes, unsigned len0) noexcept {
  if constexpr (S::PACKED_PAIRS) {
    S::store(q, bytes);
  } else {
    using L = typename S::Lane;
    L::store(q, S::template lane<0>(bytes));
    if constexpr (LANES<S> == 2) L::store(q + len0, S::template lane<1>(bytes));
  }
}

// Masks of a bit a character, of up to two vectors' worth: 32 bits on a
// 512-bit layer, where a shift by the width is undefined. The low `n`
// bits set, n up to that width.
template <class S>
inline unsigned low_bits(unsigned n) noexcept {
  if constexpr (2 * CHARS<S> < 32) {
    return (1u << n) - 1u;
  } else {
    return S::low_bits32(n);
  }
}

// The index of the lowest set bit of `x`, or two vectors' worth of
// characters when there is none.
template <class S>
inline unsigned first_set(unsigned x) noexcept {
  if constexpr (2 * CHARS<S> < 32) {
    return static_cast<unsigned>(__builtin_ctz(x | 1u << (2 * CHARS<S>)));
  } else {
    return static_cast<unsigned>(__builtin_ctzll(x | std::uint64_t{1} << 32));
  }
}

// The index of the lowest clear bit of `x`, or two vectors' worth of
// characters when all of those bits are set.
template <class S>
inline unsigned first_clear(unsigned x) noexcept {
  if constexpr (2 * CHARS<S> < 32) {
    return static_cast<unsigned>(__builtin_ctz(~x));
  } else {
    return first_set<S>(~x);
  }
}

// Set bits of a mask of up to 32 bits: the CPU's count where it has one,
// else a table of four-bit counts.
template <class S>
inline unsigned bits_set(unsigned x) noexcept {
  if constexpr (S::POPCOUNT) {
    return static_cast<unsigned>(__builtin_popcount(x));
  } else {
    constexpr unsigned char BITS[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    unsigned n = 0;
    for (unsigned k = 0; k < 2 * CHARS<S>; k += 4) n += BITS[(x >> k) & 15u];
    return n;
  }
}

// Output bytes of the first `n` characters (n up to two vectors' worth) of
// which those in `supp` are supplementary.
template <class S>
inline unsigned output_bytes(unsigned supp, unsigned n) noexcept {
  return 2 * n + 2 * bits_set<S>(supp & low_bits<S>(n));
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
template <class S>
struct UnitTest {
  using V = typename S::V;
  V high;    // bits that must be zero in every character
  V f8;      // surrogate test: high byte & F8 == D8
  V d8;
  V one00;   // FFFE/FFFF test: w | 0100 == FFFF
  V ones;
  V stop_a;  // stops as output-order units
  V stop_b;
};

// The fixed constants of the single-unit test as one table. A short call
// pays for building them in registers (the compiler's choice for a known
// constant: about three instructions each); loads from a table the
// compiler cannot see into cost one each.
template <unsigned B>
struct UnitConstants {
  alignas(B) std::uint32_t high[2][B / 4];  // [little-endian]
  alignas(B) std::uint16_t f8[B / 2];
  alignas(B) std::uint16_t d8[B / 2];
  alignas(B) std::uint16_t one00[B / 2];
};

template <unsigned B>
constexpr UnitConstants<B> make_unit_constants() {
  UnitConstants<B> c{};
  for (unsigned k = 0; k < B / 4; ++k) {
    c.high[0][k] = 0x0000FFFFu;
    c.high[1][k] = 0xFFFF0000u;
  }
  for (unsigned k = 0; k < B / 2; ++k) {
    c.f8[k] = 0x00F8;
    c.d8[k] = 0x00D8;
    c.one00[k] = 0x0100;
  }
  return c;
}

template <unsigned B>
constexpr UnitConstants<B> UNIT_CONSTANTS = make_unit_constants<B>();

// Hides a table's contents from the optimiser, so that it loads them.
template <class T>
inline const T* hidden(const T* t) noexcept {
  __asm__("" : "+r"(t));
  return t;
}

// With `Prefetch`, for a large call: the input further on of a step of
// two vectors of characters at `p` (read_lines_ahead).
template <class S, bool Prefetch>
inline void read_ahead(const unsigned char* p) noexcept {
  if constexpr (Prefetch) read_lines_ahead(p, 2 * S::BYTES);
}

template <class S, bool LittleEndian>
inline UnitTest<S> unit_test(Stops s) noexcept {
  const UnitConstants<S::BYTES>* c = hidden(&UNIT_CONSTANTS<S::BYTES>);
  const auto vec = [](const void* p) {
    return S::load_aligned(static_cast<const unsigned char*>(p));
  };
  return {vec(c->high[LittleEndian ? 1 : 0]), vec(c->f8), vec(c->d8), vec(c->one00),
          S::set16(0xFFFF), S::set16(swap16(s.a)), S::set16(swap16(s.b))};
}

// Two vectors of characters as one vector of output units (high byte first
// in memory) in `units`, and in `bad` nonzero bits when one of them is not
// a plain single-unit character. The units are tested in the order the
// layer's narrowing leaves them (S::narrow_lanes), so that on a 256-bit
// layer the lane permute that orders them for the store is not on the path
// to the loop's branch: on text that stops the loop every few steps that
// branch is mispredicted, and its 3 cycles came on every stop. first_bad
// puts the test in order where a stop needs its place.
template <class S>
struct Units {
  typename S::V units;
  typename S::M16 bad;
};

// The units of `w` that are illegal characters: surrogates have D8..DF as
// their high byte; FFFE and FFFF are FF FE/FF.
template <class S>
inline typename S::M16 illegal_units16(typename S::V w, const UnitTest<S>& t) noexcept {
  return S::or_(S::eq16(S::and_(w, t.f8), t.d8), S::eq16(S::or_(w, t.one00), t.ones));
}

template <class S, bool LittleEndian, bool HasStops>
inline Units<S> units_of(typename S::V a, typename S::V b, const UnitTest<S>& t) noexcept {
  using V = typename S::V;
  // The high half of every character must be zero; w is exact once it is.
  const typename S::M32 high = S::test32(S::or_(a, b), t.high);
  const V w = S::template narrow_lanes<LittleEndian>(a, b);
  typename S::M16 bad = illegal_units16<S>(w, t);
  if constexpr (HasStops) {
    bad = S::or_(bad, S::or_(S::eq16(w, t.stop_a), S::eq16(w, t.stop_b)));
  }
  return {S::in_order(w), S::or_(bad, high)};
}

// The index of the first unit that is not a plain single unit, from the
// `bad` of units_of when no character had a high half.
template <class S>
inline unsigned first_bad(typename S::M16 bad) noexcept {
  return S::first16(S::in_order(bad));
}

template <class S, bool LittleEndian, bool HasStops>
inline Units<S> units_at(const unsigned char* p, const UnitTest<S>& t) noexcept {
  return units_of<S, LittleEndian, HasStops>(S::load(p), S::load(p + S::BYTES), t);
}

// The constants of the mixed steps as one table, loaded once per call from
// a table the compiler cannot see into: built in registers they cost
// about three instructions each, which a short call pays in full, and a
// loop that holds two steps' values would build some anew in every step.
template <unsigned B>
struct MixedConstants {
  alignas(B) std::uint8_t swap32[B];  // big-endian characters to native
  alignas(B) std::uint32_t d800[B / 4];  // range test (not_plain): v ^ D800 + 7FFFF800 > 8010F7FF
  alignas(B) std::uint32_t shift[B / 4];
  alignas(B) std::uint32_t limit[B / 4];
  alignas(B) std::uint32_t one[B / 4];   // FFFE/FFFF test: v | 1 == FFFF
  alignas(B) std::uint32_t ffff[B / 4];
  alignas(B) std::uint32_t bits[B / 4];  // 07FF03FF: the bits of a pair's units
  alignas(B) std::uint32_t surrogates[B / 4];  // D7C0DC00
};

template <unsigned B>
constexpr MixedConstants<B> make_mixed_constants() {
  MixedConstants<B> t{};
  for (unsigned k = 0; k < B; ++k) t.swap32[k] = static_cast<std::uint8_t>((k & ~3u) + 3 - (k & 3u));
  for (unsigned k = 0; k < B / 4; ++k) {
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

template <unsigned B>
constexpr MixedConstants<B> MIXED_CONSTANTS = make_mixed_constants<B>();

template <class S>
struct MixedKeep {
  using V = typename S::V;
  V swap32;
  V d800;
  V shift;
  V limit;
  V one;
  V ffff;
  V bits;
  V surrogates;
  V stop_a;  // stops as native characters
  V stop_b;
};

template <class S>
inline MixedKeep<S> mixed_keep(Stops s) noexcept {
  const MixedConstants<S::BYTES>* t = hidden(&MIXED_CONSTANTS<S::BYTES>);
  const auto vec = [](const void* p) {
    return S::load_aligned(static_cast<const unsigned char*>(p));
  };
  return {vec(t->swap32), vec(t->d800), vec(t->shift), vec(t->limit),      vec(t->one),
          vec(t->ffff),   vec(t->bits), vec(t->surrogates), S::set32(s.a), S::set32(s.b)};
}

// A vector of characters as read, as native values.
template <class S, bool LittleEndian>
inline typename S::V to_native(typename S::V v, const MixedKeep<S>& k) noexcept {
  if constexpr (LittleEndian) {
    return v;
  } else {
    return S::table(v, k.swap32);
  }
}

// A vector of characters from p as native values.
template <class S, bool LittleEndian>
inline typename S::V native(const unsigned char* p, const MixedKeep<S>& k) noexcept {
  return to_native<S, LittleEndian>(S::load(p), k);
}

// All-ones lanes for the characters that are not plain: above U+10FFFF,
// surrogates, U+FFFE and U+FFFF, and the stops. The XOR with D800 swaps
// the surrogates with U+0000..U+07FF and keeps every value above U+FFFF
// where it is, so all but U+FFFE and U+FFFF are plain exactly when the
// result lies in 0800..10FFFF; adding 7FFFF800 moves that range to the
// bottom of the signed values, where one signed compare finds it.
template <class S, bool HasStops>
inline typename S::M32 not_plain(typename S::V v, const MixedKeep<S>& k) noexcept {
  typename S::M32 bad =
      S::or_(S::gt32(S::add32(S::xor_(v, k.d800), k.shift), k.limit),
             S::eq32(S::or_(v, k.one), k.ffff));
  if constexpr (HasStops) {
    bad = S::or_(bad, S::or_(S::eq32(v, k.stop_a), S::eq32(v, k.stop_b)));
  }
  return bad;
}

// The output of a vector of plain characters, lane by lane, and the mask
// of the supplementary ones.
template <class S>
struct Pairs {
  typename S::V bytes;
  unsigned supp;
};

template <class S>
inline Pairs<S> pairs_of(typename S::V v, const MixedKeep<S>& k) noexcept {
  using V = typename S::V;
  // Signed compare is right for every plain value (at most U+10FFFF); the
  // others are never written.
  const typename S::M32 supp = S::gt32(v, k.ffff);
  const unsigned m = S::mask32(supp);
  // (0xD7C0 + (v >> 10)) << 16 | (0xDC00 + (v & 0x3FF)), the same as
  // (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF)) for w = v - 0x10000:
  // the high half from v << 6 (v >> 10 takes 11 bits), the low half from v.
  const V pair =
      S::add32(S::and_(S::halves(v, S::template shl32<6>(v)), k.bits), k.surrogates);
  const V x = S::select(supp, v, pair);
  if constexpr (S::PACKED_PAIRS) {
    return {S::pack_pairs(x, m, k.swap32), m};
  } else {
    return {S::table(x, S::load_aligned(PAIR_TABLE<S>.pattern[m])), m};
  }
}

// The output bytes of pairs_of's vector whose supplementary characters
// are `supp`, of all lanes (PAIR_LENGTHS<S>.length[supp]) and of lane 0
// (.length0[supp]): the pair table's, or for a layer that packs the
// output as one, every character's two bytes and a pair's two more.
template <class S>
struct PackedLength {
  constexpr unsigned operator[](unsigned supp) const noexcept {
    return 2 * CHARS<S> + 2 * bits_set<S>(supp);
  }
};

template <class S>
struct PackedLengths {
  PackedLength<S> length;
  PackedLength<S> length0;
};

template <class S, bool Packed = S::PACKED_PAIRS>
constexpr const PairTable<CHARS<S>>& PAIR_LENGTHS = PAIR_TABLE<S>;
template <class S>
constexpr PackedLengths<S> PAIR_LENGTHS<S, true>{};

template <class S>
struct Mixed {
  typename S::V bytes;  // lane by lane, the output of the plain characters
  unsigned len0;        // output bytes of lane 0
  unsigned len;         // of all lanes
  unsigned ok;          // mask of plain characters
  unsigned supp;        // mask of supplementary characters
};

template <class S>
inline bool all_plain(const Mixed<S>& r) noexcept {
  return r.ok == (1u << CHARS<S>) - 1u;
}

// A vector of characters of any plain kind.
template <class S, bool LittleEndian, bool HasStops>
inline Mixed<S> mixed(const unsigned char* p, const MixedKeep<S>& k) noexcept {
  const typename S::V v = native<S, LittleEndian>(p, k);
  const unsigned ok = S::mask32(not_plain<S, HasStops>(v, k)) ^ ((1u << CHARS<S>) - 1u);
  const Pairs<S> r = pairs_of<S>(v, k);
  return {r.bytes, PAIR_LENGTHS<S>.length0[r.supp], PAIR_LENGTHS<S>.length[r.supp], ok, r.supp};
}

// Writes the output of a step's leading plain characters and not a byte
// more; returns how many characters and bytes that is. The step's record
// comes apart into its fields here, since a record kept whole between
// steps goes through memory.
template <class S>
inline Progress store_plain(unsigned char* p, typename S::V bytes, unsigned len0, unsigned ok,
                            unsigned supp) noexcept {
  const unsigned plain = static_cast<unsigned>(__builtin_ctz(~ok));
  const unsigned len = output_bytes<S>(supp, plain);
  store_head<S>(p, bytes, len0, len);
  return {4 * std::size_t{plain}, len};
}

// Two vectors of characters at p, the last of a call, as far as they are
// plain and their whole output fits in `room` (S::BYTES or more): one
// mixed step with nothing around it, for a short call with a pair, which
// the mixed loop's setup would cost more than the step itself.
template <class S, bool LittleEndian>
[[gnu::always_inline]] inline Progress last_block(const unsigned char* p, unsigned char* q,
                                                  std::size_t room) noexcept {
  constexpr unsigned C = CHARS<S>;
  const MixedKeep<S> k = mixed_keep<S>(Stops{NO_STOP, NO_STOP});
  const typename S::V va = native<S, LittleEndian>(p, k);
  const typename S::V vb = native<S, LittleEndian>(p + S::BYTES, k);
  const typename S::M32 bad_a = not_plain<S, false>(va, k);
  const typename S::M32 bad_b = not_plain<S, false>(vb, k);
  const Pairs<S> a = pairs_of<S>(va, k);
  const Pairs<S> b = pairs_of<S>(vb, k);
  const unsigned len_a = PAIR_LENGTHS<S>.length[a.supp];
  const unsigned len_b = PAIR_LENGTHS<S>.length[b.supp];
  if (__builtin_expect(!S::any(S::or_(bad_a, bad_b)) && len_a + len_b <= room, 1)) {
    // All of them, the common case: the characters taken are known from
    // this branch alone, not from the text, so that a caller's next call,
    // which starts where this one ends, need not wait for the text.
    store_step<S>(q, a.bytes, PAIR_LENGTHS<S>.length0[a.supp], len_a);
    store_step<S>(q + len_a, b.bytes, PAIR_LENGTHS<S>.length0[b.supp], len_b);
    return {8 * std::size_t{C}, len_a + len_b};
  }
  const unsigned bad = S::mask32(bad_a) | S::mask32(bad_b) << C;
  const unsigned supp = a.supp | b.supp << C;
  unsigned n = first_set<S>(bad);
  unsigned len = output_bytes<S>(supp, n);
  // Only characters whose whole output fits are taken.
  while (len > room) len = output_bytes<S>(supp, --n);
  if (len <= len_a) {
    store_head<S>(q, a.bytes, PAIR_LENGTHS<S>.length0[a.supp], len);
  } else {
    store_step<S>(q, a.bytes, PAIR_LENGTHS<S>.length0[a.supp], len_a);
    store_head<S>(q + len_a, b.bytes, PAIR_LENGTHS<S>.length0[b.supp], len - len_a);
  }
  return {4 * std::size_t{n}, len};
}

// One step of any plain kind at (i, o) for a layer with masked loads and
// stores (S::MASKED_STORE): a vector of characters, loaded with a mask
// where fewer are left, and of them those in front of the first that is
// not plain, as far as their whole output fits, written with a mask.
template <class S, bool LittleEndian, bool HasStops>
[[gnu::always_inline]] inline Progress masked_step(const unsigned char* in, std::size_t in_len,
                                                   unsigned char* out, std::size_t out_len,
                                                   std::size_t i, std::size_t o,
                                                   const MixedKeep<S>& k) noexcept {
  constexpr unsigned C = CHARS<S>;
  const unsigned n = static_cast<unsigned>(std::min((in_len - i) / 4, std::size_t{C}));
  const typename S::V v = to_native<S, LittleEndian>(S::load_first32(in + i, n), k);
  // The lanes past the input read as zero; they end the step.
  const unsigned ok =
      (S::mask32(not_plain<S, HasStops>(v, k)) ^ ((1u << C) - 1u)) & low_bits<S>(n);
  const Pairs<S> r = pairs_of<S>(v, k);
  // A vector's worth of bits at most: one of the bits above is clear.
  unsigned plain = static_cast<unsigned>(__builtin_ctz(~ok));
  unsigned len = output_bytes<S>(r.supp, plain);
  // Only characters whose whole output fits are taken.
  const std::size_t room = out_len - o;
  while (len > room) len = output_bytes<S>(r.supp, --plain);
  store_head<S>(out + o, r.bytes, len, len);
  return {i + 4 * std::size_t{plain}, o + len};
}

// The steps of any plain kind from (i, o) to the end of the call, as
// masked_step: for the end of a call, where fewer than two vectors of
// characters or of room are left, so that it has no character-by-character
// tail.
template <class S, bool LittleEndian, bool HasStops>
inline Progress masked_steps(const unsigned char* in, std::size_t in_len, unsigned char* out,
                             std::size_t out_len, std::size_t i, std::size_t o,
                             const MixedKeep<S>& k) noexcept {
  for (;;) {
    const Progress t = masked_step<S, LittleEndian, HasStops>(in, in_len, out, out_len, i, o, k);
    // Stopped in front of a character, or at the input's end.
    if (t.in_bytes - i != S::BYTES || in_len - t.in_bytes < 4) return t;
    i = t.in_bytes;
    o = t.out_bytes;
  }
}

// As many single-unit steps from (*i, *o) as the text, the input and the
// room allow; with `Prefetch`, for a large call (PREFETCH_INPUT_BYTES),
// each asks for the input further on.
template <class S, bool LittleEndian, bool HasStops, bool Prefetch = false>
inline void unit_steps(const unsigned char* in, std::size_t in_len,
                       unsigned char* out, std::size_t out_len,
                       const UnitTest<S>& t, std::size_t* i, std::size_t* o) noexcept {
  std::size_t steps = std::min((in_len - *i) / (2 * S::BYTES), (out_len - *o) / S::BYTES);
  const unsigned char* p = in + *i;
  unsigned char* q = out + *o;
  for (; steps != 0; --steps) {
    read_ahead<S, Prefetch>(p);
    const Units<S> r = units_at<S, LittleEndian, HasStops>(p, t);
    if (S::any(r.bad)) break;
    S::store(q, r.units);
    p += 2 * S::BYTES;
    q += S::BYTES;
  }
  *i = static_cast<std::size_t>(p - in);
  *o = static_cast<std::size_t>(q - out);
}

// The rest of a call from (i, o) once the single-unit steps have stopped:
// two vectors of characters of any plain kind a step, back to the
// single-unit steps after a run of single units, then a one-vector step
// and the scalar reference for the end; with `Prefetch`, for a large call
// (PREFETCH_INPUT_BYTES), every step reads ahead. Built twice, with and
// without, rather than with a prefetch of the step's own input in a
// smaller call, which cost SSE4.1 up to 5% on text with pairs. Kept out of
// line so that a call whose text is all single units pays nothing for it.
// On a 64-byte boundary, so that where its loop falls does not move with
// the code linked in front of it: 16 bytes off, SSE4.1 converted 10%
// supplementary text 5% slower in calls of 256 bytes to 64 KiB.
template <class S, bool LittleEndian, bool HasStops, bool Prefetch = false>
[[gnu::noinline, gnu::aligned(64)]] Progress finish(const unsigned char* in, std::size_t in_len,
                                                    unsigned char* out, std::size_t out_len,
                                                    std::size_t i, std::size_t o,
                                                    std::uint32_t stop_a,
                                                    std::uint32_t stop_b) noexcept {
  using V = typename S::V;
  constexpr unsigned C = CHARS<S>;
  // The supplementary masks of the last steps, 2C bits each: zero once
  // BACK_TO_UNITS steps in a row held single units only.
  constexpr unsigned RECENT_BITS = BACK_TO_UNITS * 2 * C;
  using Recent = std::conditional_t<(RECENT_BITS > 32), std::uint64_t, std::uint32_t>;
  constexpr Recent RECENT_MASK =
      RECENT_BITS >= 8 * sizeof(Recent) ? ~Recent{0} : (Recent{1} << RECENT_BITS) - 1u;
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  const MixedKeep<S> k = mixed_keep<S>(s);
  for (;;) {
    // A step writes at most twice its vector's bytes (every character a
    // pair), so this many steps always have the room they need.
    std::size_t steps = std::min((in_len - i) / (2 * S::BYTES), (out_len - o) / (2 * S::BYTES));
    if (steps == 0) break;
    const unsigned char* p = in + i;
    unsigned char* q = out + o;
    // Kept as data rather than as a counter, whose reset the compiler
    // makes a branch on each step's text: taken about half the time on
    // text with a pair in every sixteen characters or so, and resolved
    // only once that step's input has arrived, which serialises the loads
    // when the input comes from beyond the core's own caches (three times
    // slower at 16 MiB).
    Recent recent = ~Recent{0};
    for (; steps != 0; --steps) {
      read_ahead<S, Prefetch>(p);
      const V va = native<S, LittleEndian>(p, k);
      const V vb = native<S, LittleEndian>(p + S::BYTES, k);
      const typename S::M32 bad_a = not_plain<S, HasStops>(va, k);
      const typename S::M32 bad_b = not_plain<S, HasStops>(vb, k);
      const typename S::M32 bad = S::or_(bad_a, bad_b);
      const Pairs<S> a = pairs_of<S>(va, k);
      const Pairs<S> b = pairs_of<S>(vb, k);
      const unsigned len0_a = PAIR_LENGTHS<S>.length0[a.supp];
      const unsigned len_a = PAIR_LENGTHS<S>.length[a.supp];
      const unsigned len0_b = PAIR_LENGTHS<S>.length0[b.supp];
      const unsigned len_b = PAIR_LENGTHS<S>.length[b.supp];
      if (S::any(bad)) {
        // The call ends in this step, in front of its first character
        // that is not plain.
        constexpr unsigned ALL = (1u << C) - 1u;
        const unsigned ok_a = S::mask32(bad_a) ^ ALL;
        if (ok_a != ALL) {
          const Progress t = store_plain<S>(q, a.bytes, len0_a, ok_a, a.supp);
          return {static_cast<std::size_t>(p - in) + t.in_bytes,
                  static_cast<std::size_t>(q - out) + t.out_bytes};
        }
        const unsigned ok_b = S::mask32(bad_b) ^ ALL;
        store_step<S>(q, a.bytes, len0_a, len_a);
        const Progress t = store_plain<S>(q + len_a, b.bytes, len0_b, ok_b, b.supp);
        return {static_cast<std::size_t>(p + S::BYTES - in) + t.in_bytes,
                static_cast<std::size_t>(q + len_a - out) + t.out_bytes};
      }
      // Each 16-byte store but the last runs past its own output by at
      // most 8 bytes, into the output of the next store (8 bytes or more);
      // the last ends exactly.
      store_loose<S>(q, a.bytes, len0_a);
      store_step<S>(q + len_a, b.bytes, len0_b, len_b);
      p += 2 * S::BYTES;
      q += len_a + len_b;
      recent = static_cast<Recent>(recent << (2 * C) | a.supp | b.supp << C);
      if ((recent & RECENT_MASK) == 0) break;
    }
    i = static_cast<std::size_t>(p - in);
    o = static_cast<std::size_t>(q - out);
    if (steps == 0) break;
    // The single-unit test's constants are made here, not held through
    // the mixed loop, which needs every vector register it has.
    unit_steps<S, LittleEndian, HasStops, Prefetch>(in, in_len, out, out_len,
                                                    unit_test<S, LittleEndian>(s), &i, &o);
  }
  if (i == in_len) return {i, o};
  if constexpr (S::MASKED_STORE) {
    return masked_steps<S, LittleEndian, HasStops>(in, in_len, out, out_len, i, o, k);
  }
  // One vector of characters while it fits, then the scalar reference.
  if (in_len - i >= S::BYTES && out_len - o >= S::BYTES) {
    const Mixed<S> r = mixed<S, LittleEndian, HasStops>(in + i, k);
    if (!all_plain(r)) {
      const Progress t = store_plain<S>(out + o, r.bytes, r.len0, r.ok, r.supp);
      return {i + t.in_bytes, o + t.out_bytes};
    }
    store_step<S>(out + o, r.bytes, r.len0, r.len);
    i += S::BYTES;
    o += r.len;
  }
  const Progress rest =
      scalar<LittleEndian>(in + i, in_len - i, out + o, out_len - o, stop_a, stop_b);
  return {i + rest.in_bytes, o + rest.out_bytes};
}

// The single-unit steps of one 64-byte line of output, from p into
// `units`; false when a character there is no plain single unit.
template <class S, bool LittleEndian, unsigned STEPS>
[[gnu::always_inline]] inline bool line_units(const unsigned char* p, const UnitTest<S>& t,
                                              typename S::V (&units)[STEPS]) noexcept {
  typename S::M16 bad{};
#pragma GCC unroll 4
  for (unsigned k = 0; k < STEPS; ++k) {
    const Units<S> r = units_at<S, LittleEndian, false>(p + 2 * S::BYTES * k, t);
    units[k] = r.units;
    bad = S::or_(bad, r.bad);
  }
  return !S::any(bad);
}

// The single-unit steps of a large call (streams_output), its output
// written, after STREAM_AFTER_BYTES of it with ordinary steps (a run that
// ends before them never streams), with streaming stores of whole aligned
// 64-byte lines: first, the units in front of the first line boundary,
// from the first line's steps, with exact stores. Stops in front of the
// first line that holds a character that is no plain single unit, or
// where fewer than two lines are left, for the ordinary steps to go on.
// An output at an odd address has no unit on a boundary and is left to
// the ordinary steps, as is a call whose first line is not all single
// units. The stores are ordered before anything written after them
// (S::stream_end), so the call returns with its output in memory order.
template <class S, bool LittleEndian>
[[gnu::noinline]] void stream_unit_steps(const unsigned char* in, std::size_t in_len,
                                         unsigned char* out, std::size_t out_len,
                                         const UnitTest<S>& t, std::size_t* i,
                                         std::size_t* o) noexcept {
  using V = typename S::V;
  constexpr std::size_t LINE = 64;
  constexpr unsigned STEPS = LINE / S::BYTES;  // single-unit steps a line
  const std::size_t run_end = *i + 2 * STREAM_AFTER_BYTES;
  if (in_len - *i <= 2 * STREAM_AFTER_BYTES) return;
  unit_steps<S, LittleEndian, false, true>(in, run_end, out, out_len, t, i, o);
  if (*i != run_end) return;
  const unsigned char* p = in + *i;
  unsigned char* q = out + *o;
  std::size_t lines = std::min((in_len - *i) / (2 * LINE), (out_len - *o) / LINE);
  const unsigned head = static_cast<unsigned>((0 - reinterpret_cast<std::uintptr_t>(q)) & (LINE - 1));
  if (lines < 2 || head % 2 != 0) return;
  V units[STEPS];
  if (!line_units<S, LittleEndian>(p, t, units)) return;
#pragma GCC unroll 4
  for (unsigned k = 0; k < STEPS; ++k) {
    if (head > k * S::BYTES) {
      store_exact_vector<S>(q + k * S::BYTES, units[k], std::min(head - k * S::BYTES, S::BYTES));
    }
  }
  p += 2 * std::size_t{head};
  q += head;
  for (--lines; lines != 0; --lines) {
    // A line of output is two lines of input.
    read_lines_ahead(p, 2 * LINE);
    if (!line_units<S, LittleEndian>(p, t, units)) break;
#pragma GCC unroll 4
    for (unsigned k = 0; k < STEPS; ++k) S::stream(q + k * S::BYTES, units[k]);
    p += 2 * LINE;
    q += LINE;
  }
  S::stream_end();
  *i = static_cast<std::size_t>(p - in);
  *o = static_cast<std::size_t>(q - out);
}

// Writes the `n` single units (fewer than two vectors of characters) in
// front of a stop that ends the call, at (i, o); `units` holds the units of
// the characters at i. Everything in front of i is single units this call
// has converted.
template <class S, bool LittleEndian>
inline Progress units_before_stop(const unsigned char* in, unsigned char* out, std::size_t i,
                                  std::size_t o, unsigned n, typename S::V units) noexcept {
  // A layer with masked stores writes just the units.
  if (!S::MASKED_STORE && i >= 2 * S::BYTES) {
    // The two vectors of characters in front of the stop are single units
    // this call has converted or converts now: their output, stored to end
    // exactly at the stop, rewrites the earlier units with the same values
    // and needs no length-dependent store. They lie within the input, in
    // front of the stop.
    const unsigned char* w = in + i + 4 * n - 2 * S::BYTES;
    S::store(out + o + 2 * n - S::BYTES,
             S::template narrow<LittleEndian>(S::load(w), S::load(w + S::BYTES)));
  } else {
    // Those from character n on are not written.
    store_exact_vector<S>(out + o, units, 2 * n);
  }
  return {i + 4 * std::size_t{n}, o + 2 * std::size_t{n}};
}

// The mixed steps from a whole block of two vectors of characters at i
// that holds a character with a high half: a single step for the call's
// last such block, else the mixed loop, reading ahead in a large call
// (the only way a large call's text reaches the mixed loop; the other
// ways in are a call's last characters and a call with stop values). The
// choice is made here, where the call's length is tested anyway: in the
// mixed loop's entry it cost AVX2 7 instructions a call and 2% on calls
// of 256 bytes to 4 KiB of text with pairs.
template <class S, bool LittleEndian>
[[gnu::noinline]] Progress mixed_block(const unsigned char* in, std::size_t in_len,
                                       unsigned char* out, std::size_t out_len, std::size_t i,
                                       std::size_t o) noexcept {
  if (in_len - i < 2 * S::BYTES + 4) {
    const Progress t = last_block<S, LittleEndian>(in + i, out + o, out_len - o);
    return {i + t.in_bytes, o + t.out_bytes};
  }
  if (in_len - i >= PREFETCH_INPUT_BYTES) {
    return finish<S, LittleEndian, false, true>(in, in_len, out, out_len, i, o, NO_STOP, NO_STOP);
  }
  return finish<S, LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP, NO_STOP);
}

// The partial block at i: fewer than two vectors of characters left in the
// input, or room for fewer units than a vector holds. Loaded with a mask
// (S::MASKED_LOAD), so that nothing past the input's last whole character
// is read.
template <class S, bool LittleEndian>
[[gnu::noinline]] Progress partial_block(const unsigned char* in, std::size_t in_len,
                                         unsigned char* out, std::size_t out_len, std::size_t i,
                                         std::size_t o) noexcept {
  using V = typename S::V;
  constexpr unsigned C = CHARS<S>;
  const std::size_t left = (in_len - i) / 4;
  const std::size_t fits = (out_len - o) / 2;
  const unsigned char* p = in + i;
  const unsigned n = static_cast<unsigned>(std::min(left, std::size_t{2 * C}));
  // The characters this block may take.
  const unsigned cap = static_cast<unsigned>(std::min(left, fits));
  const V a = S::load_first32(p, std::min(n, C));
  const V b = n > C ? S::load_first32(p + S::BYTES, n - C) : S::zero();
  const auto single = [](V v) {
    if constexpr (!LittleEndian) v = S::swap32(v);
    return S::mask32(S::or_(S::at_most32(v, S::set32(0xD7FF)),
                            S::at_most32(S::sub32(v, S::set32(0xE000)), S::set32(0x1FFD))));
  };
  // Lanes from `cap` on (none read, or no room) end the units.
  const unsigned plain = (single(a) | single(b) << C) & low_bits<S>(cap);
  const unsigned k = first_clear<S>(plain);
  // Exact for the single units in front of k.
  const V units = S::template narrow<LittleEndian>(a, b);
  if (k < cap && plain_supplementary(load_char<LittleEndian>(p + 4 * k))) {
    if constexpr (S::MASKED_STORE) {
      return masked_steps<S, LittleEndian, false>(in, in_len, out, out_len, i, o,
                                                  mixed_keep<S>(Stops{NO_STOP, NO_STOP}));
    }
    if (in_len - i >= S::BYTES && out_len - o >= S::BYTES) {
      return finish<S, LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP, NO_STOP);
    }
    // Too little left for a mixed step: the units, then the scalar
    // reference for the rest.
    store_exact_vector<S>(out + o, units, 2 * k);
    const Progress rest = scalar<LittleEndian>(p + 4 * k, in_len - i - 4 * k, out + o + 2 * k,
                                               out_len - o - 2 * k, NO_STOP, NO_STOP);
    return {i + 4 * k + rest.in_bytes, o + 2 * k + rest.out_bytes};
  }
  return units_before_stop<S, LittleEndian>(in, out, i, o, k, units);
}

// Where the single-unit steps stopped: at a block that holds a character
// that is not a plain single unit, or with fewer than two vectors of
// characters left in the input or room for fewer units than a vector
// holds. When what ends the leading single units is no plain
// supplementary character, the call ends right in front of it, so those
// units are written here and the mixed steps, which cost far more, are
// skipped: the common case of text with an illegal character now and then,
// and of the end of a call. A whole block with a character above U+FFFF
// (most likely a pair) goes to the mixed steps at once. A partial block
// takes a masked load where the layer has one, else the mixed steps and
// the scalar reference. The other cases are functions of their own,
// reached by a tail call, so that this common one saves no registers.
template <class S, bool LittleEndian>
[[gnu::noinline]] Progress after_units(const unsigned char* in,
                                       std::size_t in_len, unsigned char* out,
                                       std::size_t out_len, std::size_t i,
                                       std::size_t o) noexcept {
  using V = typename S::V;
  if (in_len - i < 2 * S::BYTES || out_len - o < S::BYTES) {
    if (in_len - i < 4 || out_len - o < 2) return {i, o};
    if constexpr (S::MASKED_LOAD) {
      return partial_block<S, LittleEndian>(in, in_len, out, out_len, i, o);
    } else {
      return finish<S, LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP, NO_STOP);
    }
  }
  const V a = S::load(in + i);
  const V b = S::load(in + i + S::BYTES);
  const V high = S::set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu);
  if (!S::any(S::test32(S::or_(a, b), high))) {
    // No high half: the single-unit test of the units themselves is
    // exact, and the stop is a surrogate, U+FFFE or U+FFFF.
    const Units<S> r =
        units_of<S, LittleEndian, false>(a, b, unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP}));
    const unsigned n = first_bad<S>(r.bad);
    if (n != S::BYTES / 2) return units_before_stop<S, LittleEndian>(in, out, i, o, n, r.units);
  }
  return mixed_block<S, LittleEndian>(in, in_len, out, out_len, i, o);
}

// The single-unit steps from (i, o), as unit_steps, for the bulk entry:
// when the block that stops them holds no character above U+FFFF, the
// single-unit test the loop has just made is exact, so the units in front
// of the stop are written here and the call ends (`ended`), which is the
// common stop of text with an illegal character now and then; any other
// stop is left to after_units.
struct RunEnd {
  std::size_t in_bytes;
  std::size_t out_bytes;
  bool ended;
};

// Inline in each caller, so that the single-unit test stays in registers;
// `Prefetch` as for unit_steps.
template <class S, bool LittleEndian, bool Prefetch = false>
[[gnu::always_inline]] inline RunEnd unit_run(const unsigned char* in, std::size_t in_len, unsigned char* out,
                       std::size_t out_len, const UnitTest<S>& t, std::size_t i,
                       std::size_t o) noexcept {
  using V = typename S::V;
  std::size_t steps = std::min((in_len - i) / (2 * S::BYTES), (out_len - o) / S::BYTES);
  const unsigned char* p = in + i;
  unsigned char* q = out + o;
  for (; steps != 0; --steps) {
    read_ahead<S, Prefetch>(p);
    const V a = S::load(p);
    const V b = S::load(p + S::BYTES);
    const Units<S> r = units_of<S, LittleEndian, false>(a, b, t);
    if (S::any(r.bad)) {
      if (!S::any(S::test32(S::or_(a, b), t.high))) {
        // With no high half every bit of r.bad is a unit's, so one of them
        // is set: said, so that the stop's store and its lengths are not
        // made for a stop past the block as well.
        const unsigned n = first_bad<S>(r.bad);
        if (n >= S::BYTES / 2) __builtin_unreachable();
        const Progress at = units_before_stop<S, LittleEndian>(
            in, out, static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out), n,
            r.units);
        return {at.in_bytes, at.out_bytes, true};
      }
      break;
    }
    S::store(q, r.units);
    p += 2 * S::BYTES;
    q += S::BYTES;
  }
  return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out), false};
}

// A large call (PREFETCH_INPUT_BYTES), from (i, o), its single-unit steps
// prefetching, and streaming where it writes enough output: all of a call
// that the lead left whole.
template <class S, bool LittleEndian>
[[gnu::noinline]] Progress large_rest(const unsigned char* in, std::size_t in_len,
                                      unsigned char* out, std::size_t out_len, std::size_t i,
                                      std::size_t o) noexcept {
  const UnitTest<S> t = unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP});
  if (streams_output(in_len - i, out_len - o)) {
    // A large call on text with a stop now and then starts here again
    // after each stop: its run, which ends before it would stream, goes
    // to its stop here, with no call and no single-unit test in memory
    // for the streaming steps (which begin with a run of their own).
    // Far within the input: streams_output asks for megabytes.
    const std::size_t run_end = i + 2 * STREAM_AFTER_BYTES;
    unit_steps<S, LittleEndian, false, true>(in, run_end, out, out_len, t, &i, &o);
    if (i != run_end) return after_units<S, LittleEndian>(in, in_len, out, out_len, i, o);
    stream_unit_steps<S, LittleEndian>(in, in_len, out, out_len,
                                       unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP}), &i,
                                       &o);
  }
  const RunEnd r = unit_run<S, LittleEndian, true>(in, in_len, out, out_len, t, i, o);
  if (r.ended || r.in_bytes == in_len) return {r.in_bytes, r.out_bytes};
  return after_units<S, LittleEndian>(in, in_len, out, out_len, r.in_bytes, r.out_bytes);
}

// The whole kernel, the entry point of the bulk table.
template <class S, bool LittleEndian>
Progress dispatch(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  // Any stop but the common "none" takes the general path.
  if ((stop_a & stop_b) != NO_STOP) {
    return finish<S, LittleEndian, true>(in, in_len, out, out_len, 0, 0, stop_a, stop_b);
  }
  const UnitTest<S> t = unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP});
  if (in_len >= PREFETCH_INPUT_BYTES) {
    // A large call's run goes as far as it would before streaming
    // (large_rest takes it on from there), so that text with a stop now
    // and then, which calls this again after each stop (call_front.h),
    // meets each stop in this inline run: through large_rest, each stop
    // was found twice, by its run and again by after_units (with an
    // illegal character in a hundred, dropped, 128 instructions a stop
    // against 93 with AVX2). The streaming steps take the single-unit
    // test by reference, which would keep it in memory for every call.
    const std::size_t run_len =
        streams_output(in_len, out_len) ? 2 * STREAM_AFTER_BYTES : in_len;
    const RunEnd r = unit_run<S, LittleEndian, true>(in, run_len, out, out_len, t, 0, 0);
    if (r.ended || r.in_bytes == in_len) return {r.in_bytes, r.out_bytes};
    if (r.in_bytes == run_len) {
      return large_rest<S, LittleEndian>(in, in_len, out, out_len, run_len, r.out_bytes);
    }
    return after_units<S, LittleEndian>(in, in_len, out, out_len, r.in_bytes, r.out_bytes);
  }
  const RunEnd r = unit_run<S, LittleEndian>(in, in_len, out, out_len, t, 0, 0);
  if (r.ended || r.in_bytes == in_len) return {r.in_bytes, r.out_bytes};
  return after_units<S, LittleEndian>(in, in_len, out, out_len, r.in_bytes, r.out_bytes);
}

// The two parts of the kernel for text with no stop value, for the
// conversion call's front (call_front.h): the leading single-unit steps,
// inline, and the rest from (i, o), out of line. A large call
// (PREFETCH_INPUT_BYTES) takes nothing in the lead and all of it in the
// rest: one compare of the input's length, which a front that leads only
// short calls drops.
template <class S, bool LittleEndian>
[[gnu::always_inline]] inline Progress lead(const unsigned char* in,
                                            std::size_t in_len,
                                            unsigned char* out,
                                            std::size_t out_len) noexcept {
  if (__builtin_expect(in_len >= PREFETCH_INPUT_BYTES, 0)) return {0, 0};
  const UnitTest<S> t = unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP});
  std::size_t i = 0;
  std::size_t o = 0;
  unit_steps<S, LittleEndian, false>(in, in_len, out, out_len, t, &i, &o);
  return {i, o};
}

// Both parts it calls are out of line, so that the front's part around
// this one saves no registers for them.
template <class S, bool LittleEndian>
Progress rest(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_len, std::size_t i, std::size_t o) noexcept {
  if (in_len - i >= PREFETCH_INPUT_BYTES) {
    return large_rest<S, LittleEndian>(in, in_len, out, out_len, i, o);
  }
  return after_units<S, LittleEndian>(in, in_len, out, out_len, i, o);
}

// The last vector of characters of a call, at most, from (i, o): one masked
// step, out of line, so that it saves none of the registers the
// single-unit steps need.
template <class S, bool LittleEndian>
[[gnu::noinline]] Progress last_vector(const unsigned char* in, std::size_t in_len,
                                       unsigned char* out, std::size_t out_len, std::size_t i,
                                       std::size_t o) noexcept {
  return masked_step<S, LittleEndian, false>(in, in_len, out, out_len, i, o,
                                             mixed_keep<S>(Stops{NO_STOP, NO_STOP}));
}

// The whole kernel from (i, o) for text with no stop value, for a front
// whose lead leaves some calls whole (call_avx512.cpp). With masked stores
// (S::MASKED_STORE), a call's last vector of characters, where the lead
// stopped there (a short call with a pair, the likelier reason, or with a
// character that is not plain), is one masked step with nothing around it.
template <class S, bool LittleEndian>
Progress rest_whole(const unsigned char* in, std::size_t in_len, unsigned char* out,
                    std::size_t out_len, std::size_t i, std::size_t o) noexcept {
  if constexpr (S::MASKED_STORE) {
    if (in_len - i <= S::BYTES) return last_vector<S, LittleEndian>(in, in_len, out, out_len, i, o);
  }
  if (in_len - i >= PREFETCH_INPUT_BYTES) {
    return large_rest<S, LittleEndian>(in, in_len, out, out_len, i, o);
  }
  const RunEnd r = unit_run<S, LittleEndian>(
      in, in_len, out, out_len, unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP}), i, o);
  if (r.ended || r.in_bytes == in_len) return {r.in_bytes, r.out_bytes};
  return after_units<S, LittleEndian>(in, in_len, out, out_len, r.in_bytes, r.out_bytes);
}

}  // namespace generic

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_KERNEL_GENERIC_H
