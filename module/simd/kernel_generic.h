// SPDX-License-Identifier: MIT
// The 128-bit bulk kernel, written once over a vector layer `S` (vec_sse41.h,
// vec_neon.h) and built once per instruction set. Eight single-unit
// characters a step are narrowed into eight units (S::narrow: the half of
// each character that holds its value, byte-swapped as the byte order
// needs); a step with a supplementary character takes four characters at a
// time through a table shuffle that writes each pair in place. Whatever no
// vector step takes is finished by the scalar reference, so the kernel stops
// exactly where that one does.
//
// Every function is inline, in an unnamed namespace, so that each file
// built with the same instruction set flags (the kernel's own entry points
// and the conversion call built around it) gets its own copy.
#ifndef ICV_KERNEL_GENERIC_H
#define ICV_KERNEL_GENERIC_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bulk.h"

namespace icv::bulk {

namespace {

namespace generic {

constexpr PairShuffle PAIRS = make_pair_shuffle();

// Bytes of room a four-character step may need.
constexpr std::size_t MIXED_ROOM = 16;
// Single-unit steps in a row after which the mixed loop hands back to the
// eight-character loop.
constexpr unsigned BACK_TO_UNITS = 4;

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

// The bytes of `v` from k on, at the front; the last k bytes are any.
template <class S>
inline typename S::V bytes_from(typename S::V v, unsigned k) noexcept {
  return S::table(v, S::load(ASCENDING.bytes + k));
}

// Writes the first `len` bytes of `v` (8 to 16) and not a byte more: two
// 8-byte stores, the second ending exactly at `len`.
template <class S>
inline void store_8_to_16(unsigned char* p, typename S::V v, unsigned len) noexcept {
  S::store8(p, v);
  S::store8(p + len - 8, bytes_from<S>(v, len - 8));
}

// Writes the first `len` bytes of `v`, an even count up to 16, and not a
// byte more. A caller's room may end on a page it cannot write, or be read
// by another thread, so bytes past the output are never stored, not even
// with their own values.
template <class S>
inline void store_exact(unsigned char* p, typename S::V v, unsigned len) noexcept {
  if (len >= 8) {
    store_8_to_16<S>(p, v, len);
  } else if (len >= 4) {
    S::store4(p, v);
    S::store4(p + len - 4, bytes_from<S>(v, len - 4));
  } else if (len != 0) {
    S::store2(p, v);
  }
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
  V high;     // bits that must be zero in every character
  V f8;       // surrogate test: high byte & F8 == D8
  V d8;
  V one00;    // FFFE/FFFF test: w | 0100 == FFFF
  V ones;
  V stop_a;   // stops as output-order units
  V stop_b;
};

template <class S, bool LittleEndian>
inline UnitTest<S> unit_test(Stops s) noexcept {
  return {S::set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu),
          S::set16(0x00F8), S::set16(0x00D8), S::set16(0x0100), S::set16(0xFFFF),
          S::set16(swap16(s.a)), S::set16(swap16(s.b))};
}

// Eight characters as eight output units (high byte first in memory) in
// `units`, and in `bad` nonzero bits when one of them is not a plain
// single-unit character.
template <class S>
struct Units8 {
  typename S::V units;
  typename S::V bad;
};

template <class S, bool LittleEndian, bool HasStops>
inline Units8<S> units8(const unsigned char* p, const UnitTest<S>& t) noexcept {
  using V = typename S::V;
  const V a = S::load(p);
  const V b = S::load(p + 16);
  // The high half of every character must be zero; w is exact once it is.
  const V high = S::and_(S::or_(a, b), t.high);
  const V w = S::template narrow<LittleEndian>(a, b);
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  V bad = S::or_(S::eq16(S::and_(w, t.f8), t.d8), S::eq16(S::or_(w, t.one00), t.ones));
  if constexpr (HasStops) {
    bad = S::or_(bad, S::or_(S::eq16(w, t.stop_a), S::eq16(w, t.stop_b)));
  }
  return {w, S::or_(bad, high)};
}

template <class S>
struct Mixed {
  typename S::V bytes;  // output of the plain characters, in front
  unsigned plain;       // leading plain characters, 4 when all are
  unsigned len;         // their output bytes
};

// Four characters of any plain kind.
template <class S, bool LittleEndian, bool HasStops>
inline Mixed<S> mixed4(const unsigned char* p, Stops s) noexcept {
  using V = typename S::V;
  V v = S::load(p);
  if constexpr (!LittleEndian) v = S::swap32(v);
  // Plain: at most U+10FFFF, no surrogate, not U+FFFE or U+FFFF, no stop.
  V bad = S::or_(S::eq32(S::and_(v, S::set32(0xFFFFF800u)), S::set32(0xD800)),
                 S::eq32(S::or_(v, S::set32(1)), S::set32(0xFFFF)));
  if constexpr (HasStops) {
    bad = S::or_(bad, S::or_(S::eq32(v, S::set32(s.a)), S::eq32(v, S::set32(s.b))));
  }
  const unsigned ok = S::mask32(S::and_not(S::at_most32(v, S::set32(0x10FFFF)), bad));
  // Signed compare is right for every plain value (at most U+10FFFF); the
  // others are past the leading plain characters and never written.
  const V supp = S::gt32(v, S::set32(0xFFFF));
  const unsigned m = S::mask32(supp);
  // (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF)), w = v - 0x10000:
  // the high half from w << 6, the low half from w, both masked to 10 bits.
  const V w = S::sub32(v, S::set32(0x10000));
  const V pair = S::add32(S::and_(S::halves(w, S::template shl32<6>(w)), S::set32(0x03FF03FF)),
                          S::set32(0xD800DC00u));
  const V x = S::select(supp, v, pair);
  const V bytes = S::table(x, S::load_aligned(PAIRS.pattern[m]));
  if (ok != 0xFu) {
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(~ok));
    // Set bits of a four-bit mask; a table, since the CPU may lack popcnt.
    constexpr unsigned char BITS[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const unsigned pairs = BITS[m & ((1u << plain) - 1u)];
    return {bytes, plain, 2 * plain + 2 * pairs};
  }
  return {bytes, 4, PAIRS.length[m]};
}

// As many eight-character steps from (*i, *o) as the text, the input and
// the room allow.
template <class S, bool LittleEndian, bool HasStops>
inline void unit_steps(const unsigned char* in, std::size_t in_len,
                       unsigned char* out, std::size_t out_len,
                       const UnitTest<S>& t, std::size_t* i, std::size_t* o) noexcept {
  std::size_t steps = std::min((in_len - *i) / 32, (out_len - *o) / 16);
  const unsigned char* p = in + *i;
  unsigned char* q = out + *o;
  for (; steps != 0; --steps) {
    const Units8<S> r = units8<S, LittleEndian, HasStops>(p, t);
    if (S::any(r.bad)) break;
    S::store(q, r.units);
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
template <class S, bool LittleEndian, bool HasStops>
[[gnu::noinline]] Progress finish(const unsigned char* in, std::size_t in_len,
                                  unsigned char* out, std::size_t out_len,
                                  std::size_t i, std::size_t o,
                                  std::uint32_t stop_a,
                                  std::uint32_t stop_b) noexcept {
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  const UnitTest<S> t = unit_test<S, LittleEndian>(s);
  for (;;) {
    bool stored = false;
    bool back = false;
    unsigned units_only = 0;
    // A step writes at most 16 bytes, so this many steps always have the
    // room they need.
    std::size_t steps = std::min((in_len - i) / 16, (out_len - o) / MIXED_ROOM);
    for (; steps != 0; --steps) {
      const Mixed<S> r = mixed4<S, LittleEndian, HasStops>(in + i, s);
      if (r.plain != 4) {
        // The call ends in this step, in front of its first character that
        // is not plain.
        store_exact<S>(out + o, r.bytes, r.len);
        return {i + 4 * r.plain, o + r.len};
      }
      const unsigned len = r.len;
      store_8_to_16<S>(out + o, r.bytes, len);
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
    unit_steps<S, LittleEndian, HasStops>(in, in_len, out, out_len, t, &i, &o);
  }
  const Progress rest =
      scalar<LittleEndian>(in + i, in_len - i, out + o, out_len - o, stop_a, stop_b);
  return {i + rest.in_bytes, o + rest.out_bytes};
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
  std::size_t i = 0;
  std::size_t o = 0;
  unit_steps<S, LittleEndian, false>(in, in_len, out, out_len, t, &i, &o);
  if (i == in_len) return {i, o};
  return finish<S, LittleEndian, false>(in, in_len, out, out_len, i, o, stop_a, stop_b);
}

// The two parts of the kernel for text with no stop value, for the
// conversion call's front (call_front.h): the leading single-unit steps,
// inline, and the rest from (i, o), out of line.
template <class S, bool LittleEndian>
[[gnu::always_inline]] inline Progress lead(const unsigned char* in,
                                            std::size_t in_len,
                                            unsigned char* out,
                                            std::size_t out_len) noexcept {
  const UnitTest<S> t = unit_test<S, LittleEndian>(Stops{NO_STOP, NO_STOP});
  std::size_t i = 0;
  std::size_t o = 0;
  unit_steps<S, LittleEndian, false>(in, in_len, out, out_len, t, &i, &o);
  return {i, o};
}

template <class S, bool LittleEndian>
Progress rest(const unsigned char* in, std::size_t in_len, unsigned char* out,
              std::size_t out_len, std::size_t i, std::size_t o) noexcept {
  return finish<S, LittleEndian, false>(in, in_len, out, out_len, i, o, NO_STOP,
                                        NO_STOP);
}

}  // namespace generic

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_KERNEL_GENERIC_H
