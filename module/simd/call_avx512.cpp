// SPDX-License-Identifier: MIT
// The conversion call's front for the AVX-512 kernel. A call of at most
// sixteen characters with room for them all (the common short call) takes
// them in one masked step: a masked load of just its characters, one byte
// permute that narrows them to units in output order, and a masked store
// of just their output. A longer call of up to 1 KiB takes the AVX2
// kernel's lead (sixteen single units a step), and what the lead leaves of
// up to 512 bytes the AVX2 kernel's rest, as the AVX2 front does; the whole
// of a longer call, and the rest of a longer one, go to the AVX-512 kernel
// out of line (kernel_avx512.cpp), whose 32-character steps pay for
// reaching them from calls of about 2 KiB. Built with the kernel's flags
// and used only when the CPU has AVX-512, which kernels.cpp checks.
#include "call_front.h"
#include "kernel_generic.h"
#include "take_generic.h"
#include "vec_avx2.h"
#include "vec_avx512.h"

namespace icv {

namespace {

// The constants of the sixteen-character step, for both byte orders, in
// one table that the step reads its operands from: built in registers
// instead (the compiler's choice for known constants), they took two
// instructions and a register each, and the short call's registers ran
// out.
struct StepConstants {
  // Byte indexes that gather, for each of 16 characters, the two bytes of
  // its unit, high byte first, into the low half of a vector (the high
  // half is not used): [little-endian].
  alignas(64) unsigned char units[2][64];
  alignas(64) std::uint32_t high[2][16];  // bits that must be zero in a single unit
  alignas(64) std::uint16_t f8[32];       // surrogate test: high byte & F8 == D8
  alignas(64) std::uint16_t d8[32];
  alignas(64) std::uint16_t one00[32];    // FFFE/FFFF test: unit | 0100 == FFFF
  alignas(64) std::uint32_t dash[2][16];  // '-' as read, [little-endian]
};

constexpr StepConstants make_step_constants() {
  StepConstants c{};
  // The first sixteen characters' indexes of the kernel's own narrowing.
  for (unsigned little = 0; little < 2; ++little) {
    for (unsigned k = 0; k < 32; ++k) c.units[little][k] = bulk::UNIT_INDEX.bytes[little][k];
  }
  for (unsigned k = 0; k < 16; ++k) {
    c.high[0][k] = 0x0000FFFFu;
    c.high[1][k] = 0xFFFF0000u;
    c.dash[0][k] = __builtin_bswap32(bulk::CHAR_DASH);
    c.dash[1][k] = bulk::CHAR_DASH;
  }
  for (unsigned k = 0; k < 32; ++k) {
    c.f8[k] = 0x00F8;
    c.d8[k] = 0x00D8;
    c.one00[k] = 0x0100;
  }
  return c;
}

constexpr StepConstants STEP_CONSTANTS = make_step_constants();

inline const StepConstants* step_constants() noexcept {
  const StepConstants* c = &STEP_CONSTANTS;
  // Hides the table's contents from the optimiser, so that it reads them.
  __asm__("" : "+r"(c));
  return c;
}

// Sixteen characters as read (those a masked load left out read as zero,
// which is a plain single unit) as units in output order in `w`, and the
// mask of those that are not plain single units in `bad`. `little` (0 or
// 1) picks the byte order's constants.
struct Units16 {
  __m256i w;
  __mmask16 bad;
};

[[gnu::always_inline]] inline Units16 units16(__m512i v, const StepConstants* c,
                                              unsigned little) noexcept {
  const __m256i w = _mm512_castsi512_si256(
      _mm512_permutexvar_epi8(_mm512_load_si512(c->units[little]), v));
  const auto vec = [](const std::uint16_t* x) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(x));
  };
  // Surrogates have D8..DF as their high byte; FFFE and FFFF are FF FE/FF.
  const __mmask16 bad = _kor_mask16(
      _kor_mask16(_mm512_test_epi32_mask(v, _mm512_load_si512(c->high[little])),
                  _mm256_cmpeq_epi16_mask(_mm256_and_si256(w, vec(c->f8)), vec(c->d8))),
      _mm256_cmpeq_epi16_mask(_mm256_or_si256(w, vec(c->one00)), _mm256_set1_epi16(-1)));
  return {w, bad};
}

// Writes back the positions after `p` and goes on with the general call
// if that has not finished the call.
[[gnu::always_inline]] inline std::size_t finish(ConversionState* state, char** inbuf,
                                                 std::size_t* inbytesleft, char** outbuf,
                                                 std::size_t* outbytesleft,
                                                 bulk::Progress p) noexcept {
  *inbuf += p.in_bytes;
  *inbytesleft -= p.in_bytes;
  *outbuf += p.out_bytes;
  *outbytesleft -= p.out_bytes;
  if (*inbytesleft == 0) return 0;
  return general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, true);
}

// A short call whose step found a character that is no plain single unit,
// the first of `bad`: in front of a character that is not plain at all,
// the units before it end the bulk part of the call; in front of a pair,
// the kernel's mixed step takes the call on.
[[gnu::noinline]] std::size_t short_stop(ConversionState* state, char** inbuf,
                                         std::size_t* inbytesleft, char** outbuf,
                                         std::size_t* outbytesleft, unsigned bad) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
  auto* out = reinterpret_cast<unsigned char*>(*outbuf);
  const std::size_t in_len = *inbytesleft;
  const std::size_t out_len = *outbytesleft;
  const bool little = state->input_little_endian != 0;
  const unsigned n = _tzcnt_u32(bad);
  const std::uint32_t v = little ? bulk::load_char<true>(in + 4 * n)
                                 : bulk::load_char<false>(in + 4 * n);
  bulk::Progress p{0, 0};
  if (!bulk::plain_supplementary(v)) {
    const __mmask16 take = _cvtu32_mask16(_bzhi_u32(~0u, n));
    const Units16 u =
        units16(_mm512_maskz_loadu_epi32(take, in), step_constants(), little ? 1 : 0);
    _mm256_mask_storeu_epi16(out, take, u.w);
    p = {4 * std::size_t{n}, 2 * std::size_t{n}};
  } else {
    p = little ? bulk::avx512_rest_le(in, in_len, out, out_len, 0, 0)
               : bulk::avx512_rest_be(in, in_len, out, out_len, 0, 0);
  }
  return finish(state, inbuf, inbytesleft, outbuf, outbytesleft, p);
}

// Calls with more input than this take the AVX-512 kernel whole; up to it,
// the AVX2 lead's sixteen single units a step come first: on single units
// they still beat reaching the AVX-512 kernel in calls of 1 KiB, and lose
// to it from 2 KiB.
constexpr std::size_t LEAD_CALL = 1024;
// What the lead leaves of a call, up to this much, takes the AVX2 rest.
constexpr std::size_t SHORT_CALL = 512;

template <bool LittleEndian>
[[gnu::always_inline]] inline bulk::Progress lead_longer(const unsigned char* in,
                                                         std::size_t in_len,
                                                         unsigned char* out,
                                                         std::size_t out_len) noexcept {
  // Marked unlikely so that the shorter calls' path is laid out straight.
  if (__builtin_expect(in_len > LEAD_CALL, 0)) return {0, 0};
  return bulk::generic::lead<bulk::Avx2, LittleEndian>(in, in_len, out, out_len);
}

// What the lead leaves of a call: up to SHORT_CALL bytes the AVX2
// kernel's own rest, which this file inlines (its mixed steps, eight
// characters a step, cost less than reaching the AVX-512 kernel's there),
// and the AVX-512 kernel for the rest of a longer call.
template <bool LittleEndian>
bulk::Progress rest_longer(const unsigned char* in, std::size_t in_len, unsigned char* out,
                           std::size_t out_len, std::size_t i, std::size_t o) noexcept {
  if (in_len - i <= SHORT_CALL) {
    return bulk::generic::rest<bulk::Avx2, LittleEndian>(in, in_len, out, out_len, i, o);
  }
  return LittleEndian ? bulk::avx512_rest_le(in, in_len, out, out_len, i, o)
                      : bulk::avx512_rest_be(in, in_len, out, out_len, i, o);
}

// Any call but a whole short one: with a restore option on (`Restore`),
// the restore call unless it is short and holds no escape; else the AVX2
// lead and what follows it.
template <bool Restore>
[[gnu::always_inline]] inline std::size_t longer(ConversionState* state, char** inbuf,
                                                 std::size_t* inbytesleft, char** outbuf,
                                                 std::size_t* outbytesleft) noexcept {
  if (Restore && needs_restore_kernel(state, inbuf, inbytesleft)) {
    return restore_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
  }
  return plain_front<&lead_longer<false>, &rest_longer<false>, &bulk::avx512_be,
                     &lead_longer<true>, &rest_longer<true>, &bulk::avx512_le,
                     &bulk::avx512_take_be, &bulk::avx512_take_le,
                     bulk::generic::TAKE_REPLACE_MIN_BYTES<bulk::Avx512>,
                     bulk::generic::TAKE_DROP_MIN_BYTES<bulk::Avx512>>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The same with no restore option on. Out of line, and reached by a tail
// call: inline, its registers were saved and restored around the short
// call too.
[[gnu::noinline]] std::size_t longer_call(ConversionState* state, char** inbuf,
                                          std::size_t* inbytesleft, char** outbuf,
                                          std::size_t* outbytesleft) noexcept {
  return longer<false>(state, inbuf, inbytesleft, outbuf, outbytesleft);
}

// A call on a running stream. The common short call, at most sixteen
// whole characters with room for all of them, is taken whole in one masked
// step, and the positions it writes follow from the lengths alone, not
// from the step, so that those its caller reads on the next call are ready
// as early as can be. With a restore option on (`Restore`), the same
// loaded characters show whether two dashes follow each other, as they
// must where an escape begins.
template <bool Restore>
[[gnu::always_inline]] inline std::size_t running_call(ConversionState* state, char** inbuf,
                                                       std::size_t* inbytesleft,
                                                       char** outbuf,
                                                       std::size_t* outbytesleft) noexcept {
  const std::size_t in_len = *inbytesleft;
  if (in_len <= 64 && in_len % 4 == 0 && *outbytesleft >= in_len / 2) {
    const unsigned little = state->input_little_endian & 1u;
    const StepConstants* c = step_constants();
    const __m512i v = _mm512_maskz_loadu_epi32(
        _cvtu32_mask16(_bzhi_u32(~0u, static_cast<unsigned>(in_len / 4))), *inbuf);
    if constexpr (Restore) {
      const auto dashes =
          _cvtmask16_u32(_mm512_cmpeq_epi32_mask(v, _mm512_load_si512(c->dash[little])));
      if ((dashes & dashes >> 1) != 0) {
        return restore_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
      }
    }
    const Units16 u = units16(v, c, little);
    if (_kortestz_mask16_u8(u.bad, u.bad) == 0) {
      return short_stop(state, inbuf, inbytesleft, outbuf, outbytesleft, _cvtmask16_u32(u.bad));
    }
    // A byte mask, made here rather than kept from the load, which leaves
    // the compiler a register more.
    const __mmask32 room = _cvtu32_mask32(_bzhi_u32(~0u, static_cast<unsigned>(in_len / 2)));
    _mm256_mask_storeu_epi8(*outbuf, room, u.w);
    *inbuf += in_len;
    *inbytesleft = 0;
    *outbuf += in_len / 2;
    *outbytesleft -= in_len / 2;
    return 0;
  }
  if constexpr (Restore) {
    return longer<true>(state, inbuf, inbytesleft, outbuf, outbytesleft);
  } else {
    return longer_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
  }
}

// Out of line, so that the common call keeps no register for it.
[[gnu::noinline]] std::size_t restore_running_call(ConversionState* state, char** inbuf,
                                                   std::size_t* inbytesleft, char** outbuf,
                                                   std::size_t* outbytesleft) noexcept {
  return running_call<true>(state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace

std::size_t call_avx512(ConversionState* state, char** inbuf,
                        std::size_t* inbytesleft, char** outbuf,
                        std::size_t* outbytesleft) noexcept {
  if (!running(state, inbuf)) {
    return general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, false);
  }
  if (restoring(state)) {
    return restore_running_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
  }
  return running_call<false>(state, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
