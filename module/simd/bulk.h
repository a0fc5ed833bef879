// SPDX-License-Identifier: MIT
// The bulk path of the conversion call: it converts the leading run of
// characters that convert identically and need no decision (no error, no
// option, no count), straight into the caller's buffer, and stops in front
// of the first character that is anything else or does not fit. The
// per-character dispatch in ucs4_to_ucs.cpp then takes that character, so
// it alone decides errors, options and counts; a bulk kernel can only make
// the call faster, never change what it writes.
//
// A plain character is one of
//   U+0000..U+D7FF and U+E000..U+FFFD   one unit, two output bytes
//   U+10000..U+10FFFF                   a surrogate pair, four output bytes
// except for the two values `stop_a` and `stop_b`, each of which keeps one
// plain single-unit character out of the bulk path. A stop value that is
// not plain (NO_STOP, 0xFFFF) excludes nothing. The conversion call passes
// NO_STOP: while a restore option is on it uses the restore kernels of
// restore.h, which leave only the escapes themselves to the dispatch.
#ifndef ICV_BULK_H
#define ICV_BULK_H

#include <cstddef>
#include <cstdint>

#include "icv_module.h"

namespace icv::bulk {

struct Progress {
  std::size_t in_bytes;   // input consumed, a multiple of 4
  std::size_t out_bytes;  // output written
};

// Signature shared by every kernel. `in_len` and `out_len` are the bytes
// available; a kernel reads only whole characters within `in_len` and
// writes only the `out_bytes` it reports, never further into `out_len`.
using kernel_fn = Progress (*)(const unsigned char* in, std::size_t in_len,
                               unsigned char* out, std::size_t out_len,
                               std::uint32_t stop_a,
                               std::uint32_t stop_b) noexcept;

inline constexpr std::uint32_t NO_STOP = 0xFFFF;

// What a call's options make of an illegal character that one unit would
// hold (a surrogate, U+FFFE or U+FFFF): the dispatch decides it
// (dispatch.h), and where it is not a stop the front lets the kernel's
// illegal_fn take such characters in its steps.
enum class IllegalUnits : unsigned char { stop, drop, replace };

// A kernel's single-unit steps for a call whose options drop or replace
// (by U+FFFD, each one counted in *replaced) every illegal character one
// unit would hold, `rule` saying which: it converts the plain single units
// and takes those illegal ones as take_scalar does, whole steps of them,
// and stops where a step holds any other character (one above U+FFFF) or
// where less than a step of input or room is left; in a call that streams
// its output (streams_output), also after TAKE_PLAIN_BYTES of output with
// no illegal character, so that the kernel goes on and streams. So it stops
// at or before where take_scalar would, and the kernel takes the rest. It
// reads and writes nothing past what it reports, as a kernel_fn.
using illegal_fn = Progress (*)(const unsigned char* in, std::size_t in_len,
                                unsigned char* out, std::size_t out_len, IllegalUnits rule,
                                std::size_t* replaced) noexcept;

// A call that writes at least this much output has the single-unit steps
// of the vector kernels write it with streaming stores, whole aligned
// 64-byte lines that go to memory without first being read into the cache.
// The call's input is twice its output, so at this size the two together
// are 12 MiB, more than the share of last-level cache one core of a
// shared CPU can count on: ordinary stores then read every output line
// from memory and evict input or output lines that the next calls need.
// Below it the output is likelier to be read again from the cache.
inline constexpr std::size_t STREAM_OUTPUT_BYTES = std::size_t{4} << 20;

// A run of single units in such a call writes this much output with
// ordinary stores before it streams the rest: text that stops the run
// every few hundred characters (an illegal character the call's options
// drop or replace, a pair) would pay for a line boundary's partial line
// and the closing fence on every short run, and never stream a line.
inline constexpr std::size_t STREAM_AFTER_BYTES = std::size_t{8} << 10;

// A call with at least this much input reads it ahead of its single-unit
// steps, PREFETCH_AHEAD_BYTES further on: more than a core's own cache
// holds on the CPUs we measure (512 KiB of L2 on AMD EPYC), so the input
// of such a call is likely to come from the shared cache or from memory,
// where the CPU's own prefetcher keeps too few lines in flight for the
// steps: calls of 16 MiB ran 10-45% faster with it on AMD EPYC (Zen 3)
// with AVX2, 2-39% with SSE4.1, every text. Smaller calls skip it: their
// input is likelier in the core's caches, and at 64 KiB the prefetch cost
// AVX2 up to 5%.
inline constexpr std::size_t PREFETCH_INPUT_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t PREFETCH_AHEAD_BYTES = 4096;
static_assert(PREFETCH_INPUT_BYTES <= 2 * STREAM_OUTPUT_BYTES,
              "a call that streams is a call that prefetches");

// The output a call that streams writes in illegal_fn's steps with no
// illegal character before it returns to the kernel, which streams.
inline constexpr std::size_t TAKE_PLAIN_BYTES = STREAM_AFTER_BYTES;

// A call has its kernel's illegal_fn take illegal characters only while at
// least this much of its input is left (more for some kernels, see
// take_generic.h): a short call meets one such character at most, and
// there the call into illegal_fn cost more than it saved (4-10% in calls
// of 64 and 256 bytes, on AMD EPYC with AVX2).
inline constexpr std::size_t TAKE_MIN_BYTES = 512;

// True when a call with this input and room writes enough output to
// stream it (for a guess, the output single units make).
constexpr bool streams_output(std::size_t in_len, std::size_t out_len) noexcept {
  return in_len / 2 >= STREAM_OUTPUT_BYTES && out_len >= STREAM_OUTPUT_BYTES;
}

// One kernel: its name (the value ICV_KERNEL takes to force it), its two
// byte orders, and whether this CPU and OS can run it.
struct KernelInfo {
  const char* name;
  kernel_fn be;
  kernel_fn le;
  bool (*supported)() noexcept;
  illegal_fn take_be;  // its illegal_fn, per byte order
  illegal_fn take_le;
};

// Kernels in order of preference, the scalar reference first. Index 0 is
// always "scalar" and always supported. Which others there are depends on
// the architecture, and module/CMakeLists.txt builds the same list
// (ICV_KERNELS): the x86 kernels on x86-64; on 32-bit x86 all but AVX-512,
// whose steps use 64-bit-only instructions (BMI2 on 64-bit masks, 64-bit
// popcount); on little-endian aarch64 the NEON kernel, which every such
// CPU can run; anywhere else the scalar kernel alone, with nothing of x86
// compiled.
#if defined(__x86_64__)
#define ICV_X86_KERNELS 1
#define ICV_AVX512_KERNEL 1
#define ICV_NEON_KERNEL 0
inline constexpr std::size_t KERNEL_COUNT = 4;  // scalar sse41 avx2 avx512
#elif defined(__i386__)
#define ICV_X86_KERNELS 1
#define ICV_AVX512_KERNEL 0
#define ICV_NEON_KERNEL 0
inline constexpr std::size_t KERNEL_COUNT = 3;  // scalar sse41 avx2
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ICV_X86_KERNELS 0
#define ICV_AVX512_KERNEL 0
#define ICV_NEON_KERNEL 1
inline constexpr std::size_t KERNEL_COUNT = 2;  // scalar neon
#else
#define ICV_X86_KERNELS 0
#define ICV_AVX512_KERNEL 0
#define ICV_NEON_KERNEL 0
inline constexpr std::size_t KERNEL_COUNT = 1;  // scalar
#endif

// The kernel at `index`; all fields null when `index` >= KERNEL_COUNT.
KernelInfo kernel_info(std::size_t index) noexcept;

// The kernel named `name`, or all fields null when there is none.
KernelInfo find_kernel(const char* name) noexcept;

// The index of the kernel chosen for this process: the one ICV_KERNEL
// names if it can run here, else the most preferred one that can.
std::size_t chosen_kernel_index() noexcept;

#if ICV_X86_KERNELS
// The vector kernels (kernel_sse41.cpp, kernel_avx2.cpp, kernel_avx512.cpp)
// and the CPU checks that guard them (kernels.cpp). A kernel may be called
// only when its check says true.
Progress sse41_be(const unsigned char*, std::size_t, unsigned char*,
                  std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress sse41_le(const unsigned char*, std::size_t, unsigned char*,
                  std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress avx2_be(const unsigned char*, std::size_t, unsigned char*,
                 std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress avx2_le(const unsigned char*, std::size_t, unsigned char*,
                 std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress sse41_take_be(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                       IllegalUnits, std::size_t*) noexcept;
Progress sse41_take_le(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                       IllegalUnits, std::size_t*) noexcept;
Progress avx2_take_be(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                      IllegalUnits, std::size_t*) noexcept;
Progress avx2_take_le(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                      IllegalUnits, std::size_t*) noexcept;
bool sse41_supported() noexcept;
bool avx2_supported() noexcept;
#endif
#if ICV_AVX512_KERNEL
Progress avx512_be(const unsigned char*, std::size_t, unsigned char*,
                   std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress avx512_le(const unsigned char*, std::size_t, unsigned char*,
                   std::size_t, std::uint32_t, std::uint32_t) noexcept;
// The AVX-512 kernel from (i, o) where the AVX-512 front's lead stopped.
Progress avx512_rest_be(const unsigned char*, std::size_t, unsigned char*,
                        std::size_t, std::size_t, std::size_t) noexcept;
Progress avx512_rest_le(const unsigned char*, std::size_t, unsigned char*,
                        std::size_t, std::size_t, std::size_t) noexcept;
Progress avx512_take_be(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                        IllegalUnits, std::size_t*) noexcept;
Progress avx512_take_le(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                        IllegalUnits, std::size_t*) noexcept;
bool avx512_supported() noexcept;
#endif
#if ICV_NEON_KERNEL
// The NEON kernel (kernel_neon.cpp), which needs no check.
Progress neon_be(const unsigned char*, std::size_t, unsigned char*,
                 std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress neon_le(const unsigned char*, std::size_t, unsigned char*,
                 std::size_t, std::uint32_t, std::uint32_t) noexcept;
Progress neon_take_be(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                      IllegalUnits, std::size_t*) noexcept;
Progress neon_take_le(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                      IllegalUnits, std::size_t*) noexcept;
#endif

// The kernel chosen for this CPU when the module was loaded, one entry
// point per byte order (kernels.cpp).
Progress run_be(const unsigned char* in, std::size_t in_len,
                unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                std::uint32_t stop_b) noexcept;
Progress run_le(const unsigned char* in, std::size_t in_len,
                unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                std::uint32_t stop_b) noexcept;

inline Progress run(bool little_endian, const unsigned char* in,
                    std::size_t in_len, unsigned char* out,
                    std::size_t out_len, std::uint32_t stop_a,
                    std::uint32_t stop_b) noexcept {
  return little_endian ? run_le(in, in_len, out, out_len, stop_a, stop_b)
                       : run_be(in, in_len, out, out_len, stop_a, stop_b);
}

// The helpers below are compiled into every file that includes this
// header, and the kernel files are built for different instruction sets.
// An unnamed namespace gives each file its own copy, so the linker can
// never pick an AVX2 build of the scalar loop for a CPU without AVX2.
namespace {

template <bool LittleEndian>
inline std::uint32_t load_char(const unsigned char* p) noexcept {
  if constexpr (LittleEndian) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
           std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  } else {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
           std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
  }
}

inline void store_unit(unsigned char* p, std::uint32_t unit) noexcept {
  p[0] = static_cast<unsigned char>(unit >> 8);
  p[1] = static_cast<unsigned char>(unit);
}

// True for a character that converts to one identical unit.
inline bool plain_bmp(std::uint32_t v) noexcept {
  return v < 0xD800u || v - 0xE000u < 0x1FFEu;
}

// True for a character that converts to an identical surrogate pair.
inline bool plain_supplementary(std::uint32_t v) noexcept {
  return v - 0x10000u < 0x100000u;
}

// A stop value only ever excludes a plain single-unit character; the vector
// kernels compare 16-bit units, so any other value becomes one that no
// plain character has.
inline std::uint32_t effective_stop(std::uint32_t stop) noexcept {
  return plain_bmp(stop) ? stop : NO_STOP;
}

// Asks for the input PREFETCH_AHEAD_BYTES on from each 64-byte line of
// the `bytes` at `p` that a large call's step reads (PREFETCH_INPUT_BYTES):
// a hint, which reads nothing and cannot fault, wherever it points.
inline void read_lines_ahead(const unsigned char* p, std::size_t bytes) noexcept {
  for (std::size_t k = 0; k < bytes; k += 64) __builtin_prefetch(p + PREFETCH_AHEAD_BYTES + k);
}

// The reference kernel: one character at a time. The vector kernels must
// give exactly its result for every input.
template <bool LittleEndian>
Progress scalar(const unsigned char* in, std::size_t in_len,
                unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
                std::uint32_t stop_b) noexcept {
  std::size_t i = 0;
  std::size_t o = 0;
  while (in_len - i >= 4) {
    const std::uint32_t v = load_char<LittleEndian>(in + i);
    if (plain_bmp(v)) {
      if (out_len - o < 2 || v == stop_a || v == stop_b) break;
      store_unit(out + o, v);
      o += 2;
    } else if (plain_supplementary(v)) {
      if (out_len - o < 4) break;
      const std::uint32_t w = v - 0x10000u;
      store_unit(out + o, 0xD800u + (w >> 10));
      store_unit(out + o + 2, 0xDC00u + (w & 0x3FFu));
      o += 4;
    } else {
      break;
    }
    i += 4;
  }
  return {i, o};
}

// The reference illegal_fn, one character at a time: a vector kernel's
// illegal_fn, and take_scalar from where it stopped, must give exactly its
// result for every input.
template <bool LittleEndian>
Progress take_scalar(const unsigned char* in, std::size_t in_len, unsigned char* out,
                     std::size_t out_len, IllegalUnits rule, std::size_t* replaced) noexcept {
  std::size_t i = 0;
  std::size_t o = 0;
  while (in_len - i >= 4) {
    const std::uint32_t v = load_char<LittleEndian>(in + i);
    if (v > 0xFFFFu) break;
    if (plain_bmp(v)) {
      if (out_len - o < 2) break;
      store_unit(out + o, v);
      o += 2;
    } else if (rule == IllegalUnits::replace) {
      if (out_len - o < 2) break;
      store_unit(out + o, REPLACEMENT_CHAR);
      o += 2;
      ++*replaced;
    } else if (rule != IllegalUnits::drop) {
      break;
    }
    i += 4;
  }
  return {i, o};
}

// Shuffle patterns for four characters held as native 32-bit values in
// which a single-unit character keeps its value and a supplementary one
// holds (high surrogate << 16 | low surrogate): entry m, for the mask m of
// supplementary characters, gathers their output bytes, high byte first,
// into the front of 16 bytes (0x80 fills the rest). Length is the number of
// output bytes.
struct PairShuffle {
  alignas(16) unsigned char pattern[16][16];
  unsigned char length[16];
};

constexpr PairShuffle make_pair_shuffle() {
  PairShuffle t{};
  for (unsigned m = 0; m < 16; ++m) {
    unsigned n = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned base = 4 * k;
      if ((m >> k) & 1u) {
        t.pattern[m][n++] = static_cast<unsigned char>(base + 3);
        t.pattern[m][n++] = static_cast<unsigned char>(base + 2);
      }
      t.pattern[m][n++] = static_cast<unsigned char>(base + 1);
      t.pattern[m][n++] = static_cast<unsigned char>(base + 0);
    }
    t.length[m] = static_cast<unsigned char>(n);
    for (; n < 16; ++n) t.pattern[m][n] = 0x80;
  }
  return t;
}

}  // namespace

}  // namespace icv::bulk

#endif  // ICV_BULK_H
