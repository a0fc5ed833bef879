// SPDX-License-Identifier: MIT
// The bulk path while a restore option is on. Such a stream may meet an
// escape (a tag "IL--" or "NI--" and two digits) that the per-character
// dispatch turns back into one byte, so the bulk path must leave the first
// character of every escape the dispatch would try to restore. Stopping at
// every 'I' or 'N' would cost a trip through the dispatch for about one
// character in fifty of ordinary text; a restore kernel instead stops only
// where the four characters of an enabled tag begin and the whole escape
// (six characters) lies within the input, which is exactly where the
// dispatch attempts a restore. A tag cut by the end of the input is never
// restored, so its characters convert as plain ones here as well. Anywhere
// else a restore kernel converts exactly what the plain kernel of the same
// instruction set converts.
#ifndef ICV_RESTORE_H
#define ICV_RESTORE_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "bulk.h"
#include "icv_module.h"

namespace icv::bulk {

// Which tags a restore kernel stops at.
inline constexpr unsigned TAG_IL = 1;  // "IL--", under UNHEX_ILLEGAL
inline constexpr unsigned TAG_NI = 2;  // "NI--", under UNHEX_NONIDENTICAL

inline unsigned tags_for(std::int32_t behaviour) noexcept {
  return ((behaviour & UNHEX_ILLEGAL) != 0 ? TAG_IL : 0u) |
         ((behaviour & UNHEX_NONIDENTICAL) != 0 ? TAG_NI : 0u);
}

// Signature shared by every restore kernel; the buffers as for kernel_fn.
using restore_fn = Progress (*)(const unsigned char* in, std::size_t in_len,
                                unsigned char* out, std::size_t out_len,
                                unsigned tags) noexcept;

struct RestoreInfo {
  restore_fn be;
  restore_fn le;
};

// The restore kernel that goes with kernel_info(index); null fields when
// `index` >= KERNEL_COUNT. Callable only when that kernel is supported.
RestoreInfo restore_info(std::size_t index) noexcept;

Progress restore_scalar_be(const unsigned char*, std::size_t, unsigned char*,
                           std::size_t, unsigned) noexcept;
Progress restore_scalar_le(const unsigned char*, std::size_t, unsigned char*,
                           std::size_t, unsigned) noexcept;
#if ICV_X86_KERNELS
Progress restore_sse41_be(const unsigned char*, std::size_t, unsigned char*,
                          std::size_t, unsigned) noexcept;
Progress restore_sse41_le(const unsigned char*, std::size_t, unsigned char*,
                          std::size_t, unsigned) noexcept;
Progress restore_avx2_be(const unsigned char*, std::size_t, unsigned char*,
                         std::size_t, unsigned) noexcept;
Progress restore_avx2_le(const unsigned char*, std::size_t, unsigned char*,
                         std::size_t, unsigned) noexcept;
#endif
#if ICV_AVX512_KERNEL
Progress restore_avx512_be(const unsigned char*, std::size_t, unsigned char*,
                           std::size_t, unsigned) noexcept;
Progress restore_avx512_le(const unsigned char*, std::size_t, unsigned char*,
                           std::size_t, unsigned) noexcept;
#endif
#if ICV_NEON_KERNEL
Progress restore_neon_be(const unsigned char*, std::size_t, unsigned char*,
                         std::size_t, unsigned) noexcept;
Progress restore_neon_le(const unsigned char*, std::size_t, unsigned char*,
                         std::size_t, unsigned) noexcept;
#endif

// The restore kernel of the kernel chosen when the module was loaded
// (restore_choice.cpp).
Progress restore_run_be(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len,
                        unsigned tags) noexcept;
Progress restore_run_le(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len,
                        unsigned tags) noexcept;

inline Progress restore_run(bool little_endian, const unsigned char* in,
                            std::size_t in_len, unsigned char* out,
                            std::size_t out_len, unsigned tags) noexcept {
  return little_endian ? restore_run_le(in, in_len, out, out_len, tags)
                       : restore_run_be(in, in_len, out, out_len, tags);
}

// Compiled into each including file on its own, as in bulk.h.
namespace {

// Bytes of input an escape takes: a restore is tried only when they are
// all there.
inline constexpr std::size_t ESCAPE_BYTES = HEX_ESCAPE_CHARS * 4;

// The characters of the two tags as native values.
inline constexpr std::uint32_t CHAR_I = 'I';
inline constexpr std::uint32_t CHAR_L = 'L';
inline constexpr std::uint32_t CHAR_N = 'N';
inline constexpr std::uint32_t CHAR_DASH = '-';

// A character as the 32-bit value its four input bytes make in memory.
template <bool LittleEndian>
constexpr std::uint32_t raw_char(std::uint32_t c) {
  constexpr bool native = LittleEndian == (std::endian::native == std::endian::little);
  return native ? c : (c & 0xFFu) << 24 | (c & 0xFF00u) << 8 | (c >> 8 & 0xFF00u) | c >> 24;
}

// One past the last offset at which an escape can begin in `in_len` bytes:
// a tag there has its two digits within the input.
inline std::size_t escape_limit(std::size_t in_len) noexcept {
  return in_len < ESCAPE_BYTES ? 0 : (in_len - ESCAPE_BYTES) / 4 * 4 + 4;
}

// True when an enabled tag begins at `p` (16 readable bytes).
template <bool LittleEndian>
inline bool tag_at(const unsigned char* p, unsigned tags) noexcept {
  if (load_char<LittleEndian>(p + 12) != CHAR_DASH ||
      load_char<LittleEndian>(p + 8) != CHAR_DASH) {
    return false;
  }
  const std::uint32_t c0 = load_char<LittleEndian>(p);
  const std::uint32_t c1 = load_char<LittleEndian>(p + 4);
  return ((tags & TAG_IL) != 0 && c0 == CHAR_I && c1 == CHAR_L) ||
         ((tags & TAG_NI) != 0 && c0 == CHAR_N && c1 == CHAR_I);
}

// The offset, a multiple of 4 in [from, to), of the first escape that may
// be restored, or `to` when there is none there. `from` and `to` are
// multiples of 4 within `in_len`.
template <bool LittleEndian>
inline std::size_t find_tag_scalar(const unsigned char* in, std::size_t in_len,
                                   std::size_t from, std::size_t to,
                                   unsigned tags) noexcept {
  const std::size_t end = to < escape_limit(in_len) ? to : escape_limit(in_len);
  // A tag at j and one at j + 4 both have a dash at j + 12, so one test
  // rules out two offsets.
  for (std::size_t j = from; j < end; j += 8) {
    if (load_char<LittleEndian>(in + j + 12) != CHAR_DASH) continue;
    if (tag_at<LittleEndian>(in + j, tags)) return j;
    if (j + 4 < end && tag_at<LittleEndian>(in + j + 4, tags)) return j + 4;
  }
  return to;
}

// Calls this short with a restore option on take the plain kernel when
// dash_pair() finds that they hold no escape; that test reads every byte
// once more, which pays only while the call is short.
inline constexpr std::size_t SHORT_CALL_BYTES = 256;

}  // namespace

}  // namespace icv::bulk

// dash_pair_exact(in, in_len) is true when two dashes follow each other
// somewhere in the whole characters of `in`, as they must where a tag
// begins; false means no escape can be restored there. dash_pair() answers
// the same for the short calls of the conversion call's front. With SSE2
// (every x86-64 CPU, and the x86 fronts of 32-bit x86) they are vector
// code of their own (dash_pair_x86.h); anywhere else the portable version
// below.
#if defined(__SSE2__)
#include "dash_pair_x86.h"
#else
namespace icv::bulk {

namespace {

// A pair of neighbours always has one character at an odd index, so only
// those are compared at first, and a dash there has its two neighbours
// looked at.
template <bool LittleEndian>
inline bool dash_pair_exact(const unsigned char* in, std::size_t in_len) noexcept {
  const std::size_t chars = in_len / 4;
  for (std::size_t k = 1; k < chars; k += 2) {
    if (load_char<LittleEndian>(in + 4 * k) != CHAR_DASH) continue;
    if (load_char<LittleEndian>(in + 4 * k - 4) == CHAR_DASH) return true;
    if (k + 1 < chars && load_char<LittleEndian>(in + 4 * k + 4) == CHAR_DASH) return true;
  }
  return false;
}

template <bool LittleEndian>
inline bool dash_pair(const unsigned char* in, std::size_t in_len) noexcept {
  return dash_pair_exact<LittleEndian>(in, in_len);
}

}  // namespace

}  // namespace icv::bulk
#endif

namespace icv::bulk {

namespace {

// The reference restore kernel: the scalar kernel up to the first escape,
// found by trying every offset in turn.
template <bool LittleEndian>
inline Progress restore_reference(const unsigned char* in, std::size_t in_len,
                                  unsigned char* out, std::size_t out_len,
                                  unsigned tags) noexcept {
  std::size_t stop = in_len;
  for (std::size_t j = 0; j < escape_limit(in_len); j += 4) {
    if (tag_at<LittleEndian>(in + j, tags)) {
      stop = j;
      break;
    }
  }
  return scalar<LittleEndian>(in, stop, out, out_len, NO_STOP, NO_STOP);
}

// One window of a restore kernel, from (*i, *o): the tag search `Find`
// over the next `window` bytes (fewer at the end of the input), then the
// plain kernel `Kernel` up to the first escape it found. True when the
// whole window was converted, so the caller goes on; false when the call
// ends here, at an escape or where the plain kernel stopped.
template <kernel_fn Kernel,
          std::size_t (*Find)(const unsigned char*, std::size_t, std::size_t,
                              std::size_t, unsigned) noexcept>
inline bool restore_window(const unsigned char* in, std::size_t in_len,
                           unsigned char* out, std::size_t out_len,
                           std::size_t window, unsigned tags, std::size_t* i,
                           std::size_t* o) noexcept {
  const std::size_t whole = in_len / 4 * 4;
  const std::size_t to = whole - *i > window ? *i + window : whole;
  const std::size_t stop = Find(in, in_len, *i, to, tags);
  const Progress p = Kernel(in + *i, stop - *i, out + *o, out_len - *o, NO_STOP, NO_STOP);
  *i += p.in_bytes;
  *o += p.out_bytes;
  return *i == to;
}

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_RESTORE_H
