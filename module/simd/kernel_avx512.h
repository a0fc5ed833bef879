// SPDX-License-Identifier: MIT
// The AVX-512 bulk kernel (F, BW, VL, VBMI, VBMI2), built with those flags and
// called only when the CPU and OS have them. Thirty-two single-unit
// characters a step take one two-source byte permute that both narrows and
// puts each unit's bytes in output order; text with supplementary
// characters takes steps of sixteen characters, two at a time, each of
// which widens every pair in place and packs the output units with a
// compress of 16-bit units.
//
// Every partial step (the end of the input, the end of the room, the
// characters in front of one the kernel must leave) is the same step with
// masked loads and a masked store of exactly the output it reports, so
// there is no character-by-character tail and no byte past the reported
// output is ever written; masked-off lanes of a load or store never fault.
// That step, the two-source permute and the 16-bit compress have no
// counterpart in the layers of the generic kernel (kernel_generic.h), so
// this kernel stays written for AVX-512 alone; it leads the AVX2 build of
// the generic kernel by 10-30% in calls of 2 and 4 KiB.
//
// The kernel is inline, in an unnamed namespace, as the other kernels'
// headers are; kernel_avx512.cpp builds it, for the bulk table and for the
// part of a conversion call after the front's lead, and the restore kernel
// (restore_avx512.cpp) takes its byte tables and small vector helpers.
#ifndef ICV_KERNEL_AVX512_H
#define ICV_KERNEL_AVX512_H

#include <immintrin.h>

#include <algorithm>

#include "bulk.h"

namespace icv::bulk {

namespace {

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

// The low `n` bits set, n up to the width (bzhi saturates).
inline std::uint32_t low_bits32(std::size_t n) noexcept {
  return _bzhi_u32(~0u, static_cast<unsigned>(std::min<std::size_t>(n, 32)));
}

inline std::uint64_t low_bits64(std::size_t n) noexcept {
  return _bzhi_u64(~0ull, static_cast<unsigned>(std::min<std::size_t>(n, 64)));
}

struct Stops {
  std::uint32_t a;  // effective stop values, native
  std::uint32_t b;
};

// The units of 32 characters (two vectors of input) in output order.
template <bool LittleEndian>
inline __m512i units_of(__m512i a, __m512i b) noexcept {
  return _mm512_permutex2var_epi8(a, load(LittleEndian ? UNITS_LE.bytes : UNITS_BE.bytes), b);
}

// The bits that must be zero in a single-unit character.
template <bool LittleEndian>
inline __m512i high_half() noexcept {
  return set32(LittleEndian ? 0xFFFF0000u : 0x0000FFFFu);
}

// Units in output order that are surrogates, U+FFFE, U+FFFF or a stop.
template <bool HasStops>
inline __mmask32 bad_units(__m512i w, Stops s) noexcept {
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  __mmask32 bad =
      _mm512_cmpeq_epi16_mask(_mm512_and_si512(w, set16(0x00F8)), set16(0x00D8)) |
      _mm512_cmpeq_epi16_mask(_mm512_or_si512(w, set16(0x0100)), set16(0xFFFF));
  if constexpr (HasStops) {
    bad |= _mm512_cmpeq_epi16_mask(w, set16(swap16(s.a))) |
           _mm512_cmpeq_epi16_mask(w, set16(swap16(s.b)));
  }
  return bad;
}

struct Taken {
  unsigned chars;
  unsigned bytes;
};

// Thirty-two characters: their units in output order in `w`, and the mask
// of those that are not plain single-unit characters (the 32-bit test of
// both halves at once: a bit for character k or k + 16).
struct Units32 {
  __m512i w;
  std::uint32_t bad;    // this test's answer
  std::uint32_t units;  // the units that are surrogates, FFFE, FFFF or stops
};

template <bool LittleEndian, bool HasStops>
inline Units32 units32(__m512i a, __m512i b, Stops s) noexcept {
  const __m512i w = units_of<LittleEndian>(a, b);
  const std::uint32_t high =
      _mm512_test_epi32_mask(_mm512_or_si512(a, b), high_half<LittleEndian>());
  const std::uint32_t units = bad_units<HasStops>(w, s);
  return {w, units | high, units};
}

// The exact mask of the characters that are not plain single units.
template <bool LittleEndian>
inline std::uint32_t exact_bad(__m512i a, __m512i b, const Units32& u) noexcept {
  return u.units | _mm512_test_epi32_mask(a, high_half<LittleEndian>()) |
         static_cast<std::uint32_t>(_mm512_test_epi32_mask(b, high_half<LittleEndian>())) << 16;
}

// Whole single-unit steps from (*p, *q), `steps` of them at most, each
// written with an ordinary store or, with `Stream`, a streaming store,
// which needs *q at the start of a 64-byte line. Returns the steps not
// taken: nonzero when the block at *p holds a character that is no plain
// single unit. With `Stream`, the stores are ordered before anything
// written after them (sfence), so the call returns with its output in
// memory order for every thread.
template <bool LittleEndian, bool HasStops, bool Stream>
[[gnu::always_inline]] inline std::size_t whole_unit_steps(const unsigned char** pp,
                                                           unsigned char** pq,
                                                           std::size_t steps,
                                                           Stops s) noexcept {
  const unsigned char* p = *pp;
  unsigned char* q = *pq;
  for (; steps != 0; --steps) {
    const __m512i a = load(p);
    const __m512i b = load(p + 64);
    const Units32 u = units32<LittleEndian, HasStops>(a, b, s);
    if (u.bad != 0) break;
    if constexpr (Stream) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(q), u.w);
    } else {
      _mm512_storeu_si512(q, u.w);
    }
    p += 128;
    q += 64;
  }
  if constexpr (Stream) _mm_sfence();
  *pp = p;
  *pq = q;
  return steps;
}

// What stream_unit_steps did: the units it wrote (as many characters
// read), and the whole steps it left, as whole_unit_steps returns them.
struct UnitRun {
  std::size_t units;
  std::size_t left;
};

// The single-unit steps of a run in a large call that has written its
// first STREAM_AFTER_BYTES of output with ordinary stores (unit_steps: a
// run that ends there never streams, nor calls this, as on text with a
// stop now and then), `steps` whole steps at most, from (p, q): streamed
// from the first line boundary on, the units in front of it the head of
// one step, written with a masked store; ordinary stores where the output
// is at an odd address (no unit lies on a boundary) or the head is not all
// single units. Out of line, so that the path of every other call is the
// ordinary steps alone.
template <bool LittleEndian, bool HasStops>
[[gnu::noinline]] UnitRun stream_unit_steps(const unsigned char* in_end, unsigned char* out_end,
                                            const unsigned char* p, unsigned char* q,
                                            std::size_t steps, Stops s) noexcept {
  unsigned char* const q0 = q;
  const auto run = [&](std::size_t left) {
    return UnitRun{static_cast<std::size_t>(q - q0) / 2, left};
  };
  const std::size_t head = (0 - reinterpret_cast<std::uintptr_t>(q)) & 63;
  const unsigned units = static_cast<unsigned>(head / 2);
  const __m512i a = load(p);
  const __m512i b = load(p + 64);
  const Units32 u = units32<LittleEndian, HasStops>(a, b, s);
  if (head % 2 != 0 || (exact_bad<LittleEndian>(a, b, u) & low_bits32(units)) != 0) {
    return run(whole_unit_steps<LittleEndian, HasStops, false>(&p, &q, steps, s));
  }
  _mm512_mask_storeu_epi16(q, low_bits32(units), u.w);
  p += 4 * std::size_t{units};
  q += head;
  const std::size_t streamed = whole_unit_steps<LittleEndian, HasStops, true>(&p, &q, steps - 1, s);
  // The head took part of a step: the room may hold one whole step more.
  const std::size_t more = std::min(static_cast<std::size_t>(in_end - p) / 128,
                                    static_cast<std::size_t>(out_end - q) / 64);
  if (streamed != 0) return run(more);
  return run(whole_unit_steps<LittleEndian, HasStops, false>(&p, &q, std::min<std::size_t>(more, 1), s));
}

// Where the whole single-unit steps stopped at (p, q), in front of a block
// that holds a character that is no plain single unit: when the first such
// character is no plain pair either, the call ends in front of it, and the
// units before it are written here, which is the common stop of text with
// an illegal character now and then (true). Otherwise the mixed steps go on
// from there (false). Sets (*pi, *po) to where the call goes on. Inline
// behind each loop that stops there, so that the compiler takes the block
// and its test from the loop's last step instead of loading them again.
template <bool LittleEndian, bool HasStops>
[[gnu::always_inline]] inline bool stop_ends_call(const unsigned char* in, unsigned char* out,
                                                  const unsigned char* p, unsigned char* q,
                                                  std::size_t* pi, std::size_t* po,
                                                  Stops s) noexcept {
  const __m512i a = load(p);
  const __m512i b = load(p + 64);
  const Units32 u = units32<LittleEndian, HasStops>(a, b, s);
  const unsigned n = _tzcnt_u32(exact_bad<LittleEndian>(a, b, u));
  *pi = static_cast<std::size_t>(p - in);
  *po = static_cast<std::size_t>(q - out);
  // Laid out as the straight path: the stop of a run of single units.
  if (__builtin_expect(!plain_supplementary(load_char<LittleEndian>(p + 4 * n)), 1)) {
    _mm512_mask_storeu_epi16(q, _bzhi_u32(~0u, n), u.w);
    *pi += 4 * std::size_t{n};
    *po += 2 * std::size_t{n};
    return true;
  }
  return false;
}

// The single-unit steps from (*i, *o), the last one partial where the input
// or the room ends: true when they have ended the call, false when the
// block at *i holds a character that is no plain single unit, which the
// mixed steps then take on from *i (they also end the call in front of a
// character that is not plain at all).
template <bool LittleEndian, bool HasStops>
[[gnu::always_inline]] inline bool unit_steps(const unsigned char* in, std::size_t in_len,
                                              unsigned char* out, std::size_t out_len,
                                              std::size_t* pi, std::size_t* po,
                                              Stops s) noexcept {
  const unsigned char* p = in + *pi;
  unsigned char* q = out + *po;
  std::size_t steps = std::min((in_len - *pi) / 128, (out_len - *po) / 64);
  constexpr std::size_t ORDINARY = STREAM_AFTER_BYTES / 64;
  if (__builtin_expect(steps > ORDINARY + 1, 0) && streams_output(in_len, out_len)) {
    // The run's first STREAM_AFTER_BYTES of output with ordinary stores,
    // here: a run that stops in them goes to its stop with no call.
    if (whole_unit_steps<LittleEndian, HasStops, false>(&p, &q, ORDINARY, s) != 0) {
      return stop_ends_call<LittleEndian, HasStops>(in, out, p, q, pi, po, s);
    }
    const UnitRun r = stream_unit_steps<LittleEndian, HasStops>(in + in_len, out + out_len, p, q,
                                                                steps - ORDINARY, s);
    p += 4 * r.units;
    q += 2 * r.units;
    steps = r.left;
  }
  if (whole_unit_steps<LittleEndian, HasStops, false>(&p, &q, steps, s) != 0) {
    return stop_ends_call<LittleEndian, HasStops>(in, out, p, q, pi, po, s);
  }
  *pi = static_cast<std::size_t>(p - in);
  *po = static_cast<std::size_t>(q - out);
  if (*pi == in_len) return true;
  // The partial last step: masked-off characters read as zero. Either the
  // input or the room has less than a whole step left.
  const std::size_t chars = std::min<std::size_t>((in_len - *pi) / 4, 32);
  const std::size_t limit = std::min<std::size_t>((out_len - *po) / 2, chars);
  const std::uint32_t valid = low_bits32(chars);
  const __m512i a = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid), p);
  const __m512i b = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid >> 16), p + 64);
  const Units32 u = units32<LittleEndian, HasStops>(a, b, s);
  std::uint32_t taken = low_bits32(limit);
  std::size_t n = limit;
  const std::uint32_t bad = exact_bad<LittleEndian>(a, b, u) & taken;
  if (bad != 0) {
    // As in the whole steps: only a plain pair goes on in the mixed steps.
    n = _tzcnt_u32(bad);
    if (plain_supplementary(load_char<LittleEndian>(p + 4 * n))) return false;
    taken = low_bits32(n);
  }
  _mm512_mask_storeu_epi16(q, taken, u.w);
  *pi += 4 * n;
  *po += 2 * n;
  return true;
}

// Sixteen characters of any plain kind, as native values with the pairs
// made: their output bytes packed in `bytes`, `plain` the mask of plain
// characters, `supp` of the supplementary ones.
struct Mixed16 {
  __m512i bytes;
  std::uint64_t keep;
  std::uint32_t plain;
  std::uint32_t supp;
};

// The constants of the mixed steps, two ways. A loop holds them
// (HeldConstants), each passed through an empty asm statement, so that the
// compiler keeps it in a register rather than building it anew (a move
// and a broadcast) in every step. A single step takes them as made where
// they are used (FreshConstants), which needs no object: a record of
// 64-byte vectors on the stack makes the compiler realign the stack of
// the function around it, which a short call pays on every call.
struct FreshConstants {
  static __m512i swap() noexcept { return load(SWAP32.bytes); }  // big-endian to native and back
  static __m512i d7ff() noexcept { return set32(0xD7FF); }  // units: v <= D7FF or v - E000 <= 1FFD
  static __m512i minus_e000() noexcept { return set32(0u - 0xE000u); }
  static __m512i x1ffd() noexcept { return set32(0x1FFD); }
  static __m512i minus_10000() noexcept { return set32(0u - 0x10000u); }  // pairs: v - 10000 <= FFFFF
  static __m512i fffff() noexcept { return set32(0xFFFFF); }
  static __m512i bits() noexcept { return set32(0x03FF03FF); }  // the bits of a pair's units
  static __m512i surrogates() noexcept { return set32(0xD800DC00u); }
};

inline __m512i held(__m512i v) noexcept {
  __asm__("" : "+v"(v));
  return v;
}

struct HeldConstants {
  __m512i swap_ = held(FreshConstants::swap());
  __m512i d7ff_ = held(FreshConstants::d7ff());
  __m512i minus_e000_ = held(FreshConstants::minus_e000());
  __m512i x1ffd_ = held(FreshConstants::x1ffd());
  __m512i minus_10000_ = held(FreshConstants::minus_10000());
  __m512i fffff_ = held(FreshConstants::fffff());
  __m512i bits_ = held(FreshConstants::bits());
  __m512i surrogates_ = held(FreshConstants::surrogates());
  __m512i swap() const noexcept { return swap_; }
  __m512i d7ff() const noexcept { return d7ff_; }
  __m512i minus_e000() const noexcept { return minus_e000_; }
  __m512i x1ffd() const noexcept { return x1ffd_; }
  __m512i minus_10000() const noexcept { return minus_10000_; }
  __m512i fffff() const noexcept { return fffff_; }
  __m512i bits() const noexcept { return bits_; }
  __m512i surrogates() const noexcept { return surrogates_; }
};

template <bool LittleEndian, bool HasStops, typename Constants>
inline Mixed16 mixed16(__m512i v, Stops s, const Constants& c) noexcept {
  if constexpr (!LittleEndian) v = _mm512_shuffle_epi8(v, c.swap());
  __mmask16 bmp = _mm512_cmple_epu32_mask(v, c.d7ff()) |
                  _mm512_cmple_epu32_mask(_mm512_add_epi32(v, c.minus_e000()), c.x1ffd());
  if constexpr (HasStops) {
    bmp &= static_cast<__mmask16>(~(_mm512_cmpeq_epi32_mask(v, set32(s.a)) |
                                    _mm512_cmpeq_epi32_mask(v, set32(s.b))));
  }
  const __m512i w = _mm512_add_epi32(v, c.minus_10000());
  const __mmask16 supp = _mm512_cmple_epu32_mask(w, c.fffff());
  // A pair is (0xD800 + (w >> 10)) << 16 | (0xDC00 + (w & 0x3FF)): the
  // high half from w << 6, the low one from w, their bits kept and the
  // surrogate bases put in. A single unit keeps w's low half, which is
  // v's; its high half is never written.
  const __m512i halves = _mm512_mask_blend_epi16(0xAAAAAAAAu, w, _mm512_slli_epi32(w, 6));
  const __m512i x = _mm512_mask_ternarylogic_epi32(halves, supp, c.bits(), c.surrogates(), 0xEA);
  // Each character's output bytes in memory order at the end of its four:
  // a single unit in bytes 2-3, a pair in bytes 0-3.
  const __m512i y = _mm512_shuffle_epi8(x, c.swap());
  const std::uint64_t keep =
      0xCCCCCCCCCCCCCCCCull | (_pdep_u64(supp, 0x1111111111111111ull) * 3u);
  // The units to keep: the low one of every character, the high one of a
  // pair too. A compress of 16-bit units is cheaper than one of bytes.
  const std::uint32_t keep16 = 0xAAAAAAAAu | _pdep_u32(supp, 0x55555555u);
  return {_mm512_maskz_compress_epi16(keep16, y), keep, static_cast<std::uint32_t>(bmp | supp),
          supp};
}

// The leading plain characters of a step, as many as `valid` admits and
// `room` bytes hold: written, and how many.
inline Taken store_leading(unsigned char* q, const Mixed16& m, std::uint32_t valid,
                           std::size_t room) noexcept {
  unsigned n = _tzcnt_u32(~(m.plain & valid));
  unsigned len = 2 * n + 2 * static_cast<unsigned>(_mm_popcnt_u32(m.supp & _bzhi_u32(~0u, n)));
  if (len > room) {
    // Byte 3 of each group of four is the last output byte of its
    // character: the characters that fit are those whose last byte lands
    // inside the room.
    const std::uint64_t last = _pext_u64(0x8888888888888888ull, m.keep);
    n = static_cast<unsigned>(_mm_popcnt_u64(last & low_bits64(room)));
    len = 2 * n + 2 * static_cast<unsigned>(_mm_popcnt_u32(m.supp & _bzhi_u32(~0u, n)));
  }
  _mm512_mask_storeu_epi8(q, low_bits64(len), m.bytes);
  return {n, len};
}

// The steps of any plain kind from (i, o) to the end of the call, one at
// a time: where less than two whole steps of input or room are left. Out
// of line and with constants of its own: inlined into the loop that holds
// them, it made the compiler realign the stack of the short calls' path.
template <bool LittleEndian, bool HasStops>
[[gnu::noinline]] Progress mixed_to_end(const unsigned char* in, std::size_t in_len,
                                        unsigned char* out, std::size_t out_len, std::size_t i,
                                        std::size_t o, Stops s) noexcept {
  const FreshConstants c;
  for (;;) {
    if (in_len - i >= 64 && out_len - o >= 64) {
      const Mixed16 m = mixed16<LittleEndian, HasStops>(load(in + i), s, c);
      if (m.plain == 0xFFFF) {
        const unsigned len = 32 + 2 * static_cast<unsigned>(_mm_popcnt_u32(m.supp));
        _mm512_mask_storeu_epi8(out + o, low_bits64(len), m.bytes);
        i += 64;
        o += len;
        continue;
      }
      // A character that is not plain ends the call.
      const Taken t = store_leading(out + o, m, 0xFFFF, 64);
      return {i + 4 * std::size_t{t.chars}, o + t.bytes};
    }
    if (in_len - i < 4) return {i, o};
    const std::size_t chars = std::min<std::size_t>((in_len - i) / 4, 16);
    const std::uint32_t valid = low_bits32(chars);
    const Mixed16 m = mixed16<LittleEndian, HasStops>(
        _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid), in + i), s, c);
    const Taken t = store_leading(out + o, m, valid, out_len - o);
    i += 4 * std::size_t{t.chars};
    o += t.bytes;
    if (t.chars != 16) return {i, o};
  }
}

// The steps of any plain kind from (i, o), two at a time, back to the
// single-unit steps after two with no pair: as far as the text, the input
// and the room allow. Both steps are made before the one branch on their
// text, which is taken or not about as often on text with a pair in some
// tens of characters: a branch for each step, on whether it held a pair,
// cost a third of the time there.
template <bool LittleEndian, bool HasStops>
[[gnu::noinline]] Progress mixed_from(const unsigned char* in, std::size_t in_len,
                    unsigned char* out, std::size_t out_len, std::size_t i,
                    std::size_t o, Stops s) noexcept {
  const HeldConstants c;
  for (;;) {
    bool units = false;
    while (in_len - i >= 128 && out_len - o >= 128) {
      const Mixed16 m0 = mixed16<LittleEndian, HasStops>(load(in + i), s, c);
      const Mixed16 m1 = mixed16<LittleEndian, HasStops>(load(in + i + 64), s, c);
      const unsigned len0 = 32 + 2 * static_cast<unsigned>(_mm_popcnt_u32(m0.supp));
      if ((m0.plain & m1.plain) != 0xFFFF) {
        // A character that is not plain ends the call.
        if (m0.plain != 0xFFFF) {
          const Taken t = store_leading(out + o, m0, 0xFFFF, 64);
          return {i + 4 * std::size_t{t.chars}, o + t.bytes};
        }
        _mm512_mask_storeu_epi8(out + o, low_bits64(len0), m0.bytes);
        const Taken t = store_leading(out + o + len0, m1, 0xFFFF, 64);
        return {i + 64 + 4 * std::size_t{t.chars}, o + len0 + t.bytes};
      }
      const unsigned len1 = 32 + 2 * static_cast<unsigned>(_mm_popcnt_u32(m1.supp));
      _mm512_mask_storeu_epi8(out + o, low_bits64(len0), m0.bytes);
      _mm512_mask_storeu_epi8(out + o + len0, low_bits64(len1), m1.bytes);
      i += 128;
      o += len0 + len1;
      if ((m0.supp | m1.supp) == 0) {
        units = true;
        break;
      }
    }
    if (!units) return mixed_to_end<LittleEndian, HasStops>(in, in_len, out, out_len, i, o, s);
    if (unit_steps<LittleEndian, HasStops>(in, in_len, out, out_len, &i, &o, s)) return {i, o};
  }
}

// The whole kernel from (i, o).
template <bool LittleEndian, bool HasStops>
Progress convert_from(const unsigned char* in, std::size_t in_len,
                      unsigned char* out, std::size_t out_len, std::size_t i,
                      std::size_t o, Stops s) noexcept {
  if (unit_steps<LittleEndian, HasStops>(in, in_len, out, out_len, &i, &o, s)) return {i, o};
  return mixed_from<LittleEndian, HasStops>(in, in_len, out, out_len, i, o, s);
}

template <bool LittleEndian>
Progress dispatch(const unsigned char* in, std::size_t in_len,
                  unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                  std::uint32_t stop_b) noexcept {
  const Stops s{effective_stop(stop_a), effective_stop(stop_b)};
  if (s.a == NO_STOP && s.b == NO_STOP) {
    return convert_from<LittleEndian, false>(in, in_len, out, out_len, 0, 0, s);
  }
  return convert_from<LittleEndian, true>(in, in_len, out, out_len, 0, 0, s);
}

// The part of a conversion call after the front's lead (call_avx512.cpp),
// which takes a short call's single units sixteen at a time and leaves a
// long call whole.
template <bool LittleEndian>
[[gnu::noinline]] Progress rest(const unsigned char* in, std::size_t in_len,
                                unsigned char* out, std::size_t out_len,
                                std::size_t i, std::size_t o) noexcept {
  const Stops s{NO_STOP, NO_STOP};
  // Where the lead stopped at the last sixteen characters of a call, one
  // mixed step ends it: a short call with a pair (the likelier reason) or
  // with a character that is not plain. Anything else (the rest of a long
  // call, the partial end of a short one) takes the whole kernel.
  if (in_len - i <= 64) {
    const std::size_t chars = (in_len - i) / 4;
    const std::uint32_t valid = low_bits32(chars);
    const Mixed16 m = mixed16<LittleEndian, false>(
        _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid), in + i), s, FreshConstants{});
    const Taken t = store_leading(out + o, m, valid, out_len - o);
    return {i + 4 * std::size_t{t.chars}, o + t.bytes};
  }
  return convert_from<LittleEndian, false>(in, in_len, out, out_len, i, o, s);
}

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_KERNEL_AVX512_H
