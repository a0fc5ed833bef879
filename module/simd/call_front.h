// SPDX-License-Identifier: MIT
// The front of the conversion call, built once per bulk kernel so that the
// kernel inlines into it. On a running stream most calls are taken whole by
// the bulk path; then the call is one function with no further indirect
// call. Everything else (null arguments, the first bytes of a stream, a
// restore option) goes to the general call in ucs4_to_ucs.cpp; a character
// the bulk path leaves on a running stream goes to the general call's own
// dispatch of one character (dispatch.h), inline here. Only that code
// decides errors, options and counts.
//
// The exported _icv_iconv is resolved by an ifunc (call_choice.cpp) to the
// front of the kernel chosen when the module is loaded, so the exported
// names stay the same and a host's dlsym gets the chosen front directly.
#ifndef ICV_CALL_FRONT_H
#define ICV_CALL_FRONT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bulk.h"
#include "dispatch.h"
#include "icv_module.h"
#include "restore.h"

namespace icv {

// The whole conversion call without the front (ucs4_to_ucs.cpp).
// `bulk_tried`: the bulk path has already stopped at the first character.
std::size_t general_call(ConversionState* state, char** inbuf,
                         std::size_t* inbytesleft, char** outbuf,
                         std::size_t* outbytesleft, bool bulk_tried) noexcept;

// The fronts: with the scalar reference inlined (ucs4_to_ucs.cpp) and with
// each vector kernel this architecture has inlined (call_sse41.cpp,
// call_avx2.cpp, call_avx512.cpp; call_neon.cpp on aarch64).
std::size_t call_scalar(ConversionState*, char**, std::size_t*, char**,
                        std::size_t*) noexcept;
#if ICV_X86_KERNELS
std::size_t call_sse41(ConversionState*, char**, std::size_t*, char**,
                       std::size_t*) noexcept;
std::size_t call_avx2(ConversionState*, char**, std::size_t*, char**,
                      std::size_t*) noexcept;
#endif
#if ICV_AVX512_KERNEL
std::size_t call_avx512(ConversionState*, char**, std::size_t*, char**,
                        std::size_t*) noexcept;
#endif
#if ICV_NEON_KERNEL
std::size_t call_neon(ConversionState*, char**, std::size_t*, char**,
                      std::size_t*) noexcept;
#endif

// The same chosen front under a hidden name, for the module's own calls
// (the string entry points). A call through the exported name would need a
// symbol relocation that the loader may resolve, and so run the resolver,
// before the module's own calls into the C library are bound; a hidden
// ifunc is resolved after all of those.
std::size_t iconv_call(ConversionState* state, char** inbuf,
                       std::size_t* inbytesleft, char** outbuf,
                       std::size_t* outbytesleft) noexcept;

// A call on a running stream with a restore option on (ucs4_to_ucs.cpp):
// the loader-chosen restore kernel (simd/restore.h), which stops only at
// an escape the dispatch may restore, then the general call for the rest.
std::size_t restore_call(ConversionState* state, char** inbuf,
                         std::size_t* inbytesleft, char** outbuf,
                         std::size_t* outbytesleft) noexcept;

namespace {

// A front is made of two parts of its kernel, both for text with no stop
// value: `Lead`, inline, takes the leading characters its widest step takes
// (all of a typical short call), and `Rest`, out of line, goes on from
// (i, o) exactly as the whole kernel would; the whole kernel itself
// (`Run`, a bulk::kernel_fn) goes on after each character the kernel has
// left to the dispatch. A call with a restore option
// goes to restore_call, whose restore kernel keeps the escapes for the
// dispatch, unless it is short and holds no escape.
using lead_fn = bulk::Progress (*)(const unsigned char* in, std::size_t in_len,
                                   unsigned char* out,
                                   std::size_t out_len) noexcept;
using rest_fn = bulk::Progress (*)(const unsigned char* in, std::size_t in_len,
                                   unsigned char* out, std::size_t out_len,
                                   std::size_t i, std::size_t o) noexcept;
// A conversion call on a running stream that no restore option takes.
using plain_fn = std::size_t (*)(ConversionState* state, char** inbuf,
                                 std::size_t* inbytesleft, char** outbuf,
                                 std::size_t* outbytesleft) noexcept;

// A restore option is on.
inline bool restoring(const ConversionState* state) noexcept {
  return (state->behaviour & (UNHEX_ILLEGAL | UNHEX_NONIDENTICAL)) != 0;
}

// after_stop for a call whose options drop or replace (`rule`) an illegal
// character that one unit would hold: after each character the dispatch
// takes, the kernel's illegal_fn (`Take`) takes the text up to the next
// character of another kind, such illegal ones included, and the kernel
// goes on from there. So text with such a character now and then no
// longer stops the kernel at each, where the loop's exit is a branch the
// CPU cannot predict: on AMD EPYC that stop cost 22-25 ns (icv_stop_cost).
template <bool LittleEndian, bulk::illegal_fn Take>
[[gnu::noinline]] std::size_t taking_after_stop(ConversionState* state, char** inbuf,
                                                std::size_t* inbytesleft, char** outbuf,
                                                std::size_t* outbytesleft,
                                                bulk::IllegalUnits rule) noexcept {
  Call c = start_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
  bool ok = true;
  // Those Take replaces; a count of its own, so that the call's record
  // stays in registers.
  std::size_t replaced = 0;
  for (;;) {
    ok = take_one<LittleEndian>(c);
    if (!ok || c.in == c.in_end) break;
    const bulk::Progress t = Take(c.in, c.in_left(), c.out, c.out_left(), rule, &replaced);
    c.in += t.in_bytes;
    c.out += t.out_bytes;
    if (c.in == c.in_end) break;
    // What Take leaves (a call's tail, the characters above U+FFFF) goes
    // to the kernel the module chose when it was loaded, whose front this
    // is, out of line: a second call of an inline `Run` here kept the
    // compiler from inlining it into after_stop, whose loop then paid for
    // a call at every stop (3% on text with an illegal character in a
    // hundred, in calls of 64 bytes to 4 KiB).
    const bulk::Progress q = bulk::run(LittleEndian, c.in, c.in_left(), c.out, c.out_left(),
                                       bulk::NO_STOP, bulk::NO_STOP);
    c.in += q.in_bytes;
    c.out += q.out_bytes;
    if (c.in == c.in_end) break;
  }
  return c.finish(inbuf, inbytesleft, outbuf, outbytesleft,
                  ok ? c.count + replaced : FAIL_COUNT);
}

// Where the kernel stops in front of a character it leaves (an illegal
// one, one that does not fit, the input's incomplete end), the general
// call's own dispatch (dispatch.h), inline here, takes that one character,
// and `Run`, the whole kernel, goes on right after it, with the positions
// in registers, until the input ends or the dispatch stops the call.
// Before, every such character went through the general call's entry and
// loop and an indirect call into the kernel: on text with an illegal
// character in a hundred, dropped or substituted, this is 3-16% faster at
// 16 MiB on AMD EPYC with AVX2 and 1-36% in calls of 64 bytes to 64 KiB,
// little-endian text gaining most.
//
// Where the call's options drop or replace an illegal character that one
// unit would hold (illegal_units), and enough input is left (`ReplaceMin`
// and `DropMin`), the loop of taking_after_stop takes its place. The
// scalar front has no illegal_fn (`Take`): it is the per-character
// reference for the others.
template <bool LittleEndian, bulk::kernel_fn Run, bulk::illegal_fn Take, std::size_t ReplaceMin,
          std::size_t DropMin>
[[gnu::noinline]] std::size_t after_stop(ConversionState* state, char** inbuf,
                                         std::size_t* inbytesleft, char** outbuf,
                                         std::size_t* outbytesleft) noexcept {
  if constexpr (Take != nullptr) {
    // A short call, the common one, pays one compare.
    if (*inbytesleft >= std::min(ReplaceMin, DropMin)) {
      const bulk::IllegalUnits rule = illegal_units(state->behaviour);
      if ((rule == bulk::IllegalUnits::replace && *inbytesleft >= ReplaceMin) ||
          (rule == bulk::IllegalUnits::drop && *inbytesleft >= DropMin)) {
        return taking_after_stop<LittleEndian, Take>(state, inbuf, inbytesleft, outbuf,
                                                     outbytesleft, rule);
      }
    }
  }
  Call c = start_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
  bool ok = true;
  // Each character the dispatch takes moves the input on, unless the call
  // stops there, so this ends.
  for (;;) {
    ok = take_one<LittleEndian>(c);
    if (!ok || c.in == c.in_end) break;
    const bulk::Progress q = Run(c.in, c.in_left(), c.out, c.out_left(), bulk::NO_STOP,
                                 bulk::NO_STOP);
    c.in += q.in_bytes;
    c.out += q.out_bytes;
    if (c.in == c.in_end) break;
  }
  return c.finish(inbuf, inbytesleft, outbuf, outbytesleft, ok ? c.count : FAIL_COUNT);
}

// The part of a call after `Lead` has stopped, the four positions already
// moved past what it took; kept out of line, and reached by a tail call, so
// that the common call is a leaf with no stack frame. `Rest` goes on from
// offset 0, which is the same as going on from the lead's (i, o). What
// the kernel leaves goes on in after_stop, reached by a tail call too, so
// that a call the kernel finishes saves no registers for its loop; with a
// restore option on, in the general call, whose restore kernel keeps the
// escapes for its dispatch.
template <bool LittleEndian, rest_fn Rest, bulk::kernel_fn Run, bulk::illegal_fn Take,
          std::size_t ReplaceMin, std::size_t DropMin>
[[gnu::noinline]] std::size_t after_lead(ConversionState* state, char** inbuf,
                                         std::size_t* inbytesleft, char** outbuf,
                                         std::size_t* outbytesleft) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
  auto* out = reinterpret_cast<unsigned char*>(*outbuf);
  const std::size_t in_len = *inbytesleft;
  const std::size_t out_len = *outbytesleft;
  const bulk::Progress p = Rest(in, in_len, out, out_len, 0, 0);
  *inbuf += p.in_bytes;
  *inbytesleft = in_len - p.in_bytes;
  *outbuf += p.out_bytes;
  *outbytesleft = out_len - p.out_bytes;
  if (p.in_bytes == in_len) return 0;
  if (restoring(state)) {
    return general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, true);
  }
  return after_stop<LittleEndian, Run, Take, ReplaceMin, DropMin>(state, inbuf, inbytesleft,
                                                                 outbuf, outbytesleft);
}

// A call on a running stream that no restore option takes: the lead, and
// the rest out of line when the lead has not finished the call.
template <lead_fn LeadBe, rest_fn RestBe, bulk::kernel_fn RunBe, lead_fn LeadLe, rest_fn RestLe,
          bulk::kernel_fn RunLe, bulk::illegal_fn TakeBe, bulk::illegal_fn TakeLe,
          std::size_t ReplaceMin, std::size_t DropMin>
[[gnu::always_inline]] inline std::size_t plain_front(ConversionState* state, char** inbuf,
                                                      std::size_t* inbytesleft,
                                                      char** outbuf,
                                                      std::size_t* outbytesleft) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
  auto* out = reinterpret_cast<unsigned char*>(*outbuf);
  const std::size_t in_len = *inbytesleft;
  const std::size_t out_len = *outbytesleft;
  const bool little = state->input_little_endian != 0;
  const bulk::Progress p = little ? LeadLe(in, in_len, out, out_len)
                                  : LeadBe(in, in_len, out, out_len);
  *inbuf += p.in_bytes;
  *inbytesleft = in_len - p.in_bytes;
  *outbuf += p.out_bytes;
  *outbytesleft = out_len - p.out_bytes;
  if (p.in_bytes == in_len) return 0;
  return little ? after_lead<true, RestLe, RunLe, TakeLe, ReplaceMin, DropMin>(
                      state, inbuf, inbytesleft, outbuf, outbytesleft)
                : after_lead<false, RestBe, RunBe, TakeBe, ReplaceMin, DropMin>(
                      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

// A call with input on a stream that has examined its first bytes and
// written its mark, which a front may take; the general call takes any
// other. A stream that has written its mark before examining its first
// bytes (a substituted short first call) still has that examination to do.
inline bool running(const ConversionState* state, char* const* inbuf) noexcept {
  return state != nullptr && inbuf != nullptr && *inbuf != nullptr &&
         state->bom_examined != 0 && state->bom_written != 0;
}

// With a restore option on, a short call that holds no escape is converted
// as any other; one that may hold one, or a longer one, takes the restore
// kernel.
inline bool needs_restore_kernel(const ConversionState* state, char* const* inbuf,
                                 const std::size_t* inbytesleft) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
  const std::size_t in_len = *inbytesleft;
  return in_len > bulk::SHORT_CALL_BYTES ||
         (state->input_little_endian != 0 ? bulk::dash_pair<true>(in, in_len)
                                          : bulk::dash_pair<false>(in, in_len));
}

// The whole front around `Plain`, the call on a running stream that no
// restore option takes.
template <plain_fn Plain>
[[gnu::always_inline]] inline std::size_t front(ConversionState* state, char** inbuf,
                                                std::size_t* inbytesleft, char** outbuf,
                                                std::size_t* outbytesleft) noexcept {
  if (!running(state, inbuf)) {
    return general_call(state, inbuf, inbytesleft, outbuf, outbytesleft, false);
  }
  if (restoring(state) && needs_restore_kernel(state, inbuf, inbytesleft)) {
    return restore_call(state, inbuf, inbytesleft, outbuf, outbytesleft);
  }
  return Plain(state, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The front made of a kernel's lead and rest, the whole kernel for where
// it goes on after a character it left, and its illegal_fn (or none) with
// the least input left for which it replaces and drops.
template <lead_fn LeadBe, rest_fn RestBe, bulk::kernel_fn RunBe, lead_fn LeadLe,
          rest_fn RestLe, bulk::kernel_fn RunLe, bulk::illegal_fn TakeBe,
          bulk::illegal_fn TakeLe, std::size_t ReplaceMin, std::size_t DropMin>
[[gnu::always_inline]] inline std::size_t call_front(
    ConversionState* state, char** inbuf, std::size_t* inbytesleft,
    char** outbuf, std::size_t* outbytesleft) noexcept {
  return front<
      &plain_front<LeadBe, RestBe, RunBe, LeadLe, RestLe, RunLe, TakeBe, TakeLe, ReplaceMin,
                   DropMin>>(
      state, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The scalar reference as a front: it takes everything it can as its lead.
template <bool LittleEndian>
inline bulk::Progress lead_scalar(const unsigned char* in, std::size_t in_len,
                                  unsigned char* out, std::size_t out_len) noexcept {
  return bulk::scalar<LittleEndian>(in, in_len, out, out_len, bulk::NO_STOP,
                                    bulk::NO_STOP);
}

inline bulk::Progress rest_none(const unsigned char*, std::size_t,
                                unsigned char*, std::size_t, std::size_t i,
                                std::size_t o) noexcept {
  return {i, o};
}

}  // namespace

}  // namespace icv

#endif  // ICV_CALL_FRONT_H
