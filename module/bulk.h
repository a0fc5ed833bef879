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
// except for the two values `stop_a` and `stop_b`, which the caller uses to
// keep the first character of a possible hex escape (U+0049, U+004E) out of
// the bulk path while a restore option is on. A stop value that is not
// plain (the caller passes 0xFFFF) excludes nothing.
#ifndef ICV_BULK_H
#define ICV_BULK_H

#include <cstddef>
#include <cstdint>

namespace icv::bulk {

struct Progress {
  std::size_t in_bytes;   // input consumed, a multiple of 4
  std::size_t out_bytes;  // output written
};

// Signature shared by every kernel. `in_len` and `out_len` are the bytes
// available; a kernel reads only whole characters within `in_len` and
// writes only within `out_len`.
using kernel_fn = Progress (*)(const unsigned char* in, std::size_t in_len,
                               unsigned char* out, std::size_t out_len,
                               std::uint32_t stop_a, std::uint32_t stop_b);

inline constexpr std::uint32_t NO_STOP = 0xFFFF;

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

// The kernel for this CPU and byte order (kernels.cpp).
Progress run(bool little_endian, const unsigned char* in, std::size_t in_len,
             unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
             std::uint32_t stop_b) noexcept;

}  // namespace icv::bulk

#endif  // ICV_BULK_H
