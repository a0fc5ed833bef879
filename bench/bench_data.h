// SPDX-License-Identifier: MIT
// The benchmark's input texts as big-endian UCS-4: ASCII prose, CJK-heavy
// text, text with one character in ten above U+FFFF, text with one
// surrogate code point (an illegal value) in a hundred, and ASCII prose with
// capitals, digits and punctuation in which 'I' and 'N' (the first
// characters of the two escape tags) are each about one character in a
// hundred but no escape tag occurs. A fixed seed makes every run convert
// the same bytes. `little_endian` turns a text into the other byte order,
// which the module reads once a stream's first character is the
// little-endian mark.
#ifndef ICV_BENCH_BENCH_DATA_H
#define ICV_BENCH_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace icv::bench {

using Bytes = std::vector<unsigned char>;

enum class Dataset { ascii, cjk, supp10, surr1, prose };

inline const char* dataset_name(Dataset d) {
  switch (d) {
    case Dataset::ascii: return "ascii";
    case Dataset::cjk: return "cjk";
    case Dataset::supp10: return "supp10";
    case Dataset::surr1: return "surr1";
    case Dataset::prose: return "prose";
  }
  return "?";
}

inline std::uint32_t get_be(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

inline void put_be(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

// `bytes` of UCS-4 text (a multiple of 4), without a byte-order mark.
inline Bytes make_text(Dataset d, std::size_t bytes) {
  std::mt19937 rng(20261220);
  auto next = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng()) % n; };
  Bytes b(bytes / 4 * 4);
  for (std::size_t at = 0; at < b.size(); at += 4) {
    std::uint32_t v = 0;
    const std::uint32_t roll = next(1000);
    const std::uint32_t ascii = next(16) == 0 ? ' ' : 0x61 + next(26);
    const std::uint32_t cjk = 0x4E00 + next(0x5200);
    switch (d) {
      case Dataset::ascii:
        v = ascii;
        break;
      case Dataset::cjk:
        v = roll < 800 ? cjk : ascii;
        break;
      case Dataset::supp10:
        v = roll < 100 ? 0x1F300 + next(0x700) : roll < 550 ? cjk : ascii;
        break;
      case Dataset::surr1:
        v = roll < 10 ? 0xD800 + next(0x800) : roll < 500 ? cjk : ascii;
        break;
      case Dataset::prose: {
        const char* punct = "-.,;:'()?!";
        v = roll < 10   ? 'I'
            : roll < 20 ? 'N'
            : roll < 50 ? 0x41 + next(26)
            : roll < 60 ? 0x30 + next(10)
            : roll < 80 ? static_cast<unsigned char>(punct[next(10)])
                        : ascii;
        break;
      }
    }
    put_be(b, at, v);
  }
  if (d == Dataset::prose) {
    // No escape tag: a chance "IL--" or "NI--" loses its last dash.
    for (std::size_t at = 0; at + 16 <= b.size(); at += 4) {
      const std::uint32_t c0 = get_be(b, at);
      const std::uint32_t c1 = get_be(b, at + 4);
      if (((c0 == 'I' && c1 == 'L') || (c0 == 'N' && c1 == 'I')) &&
          get_be(b, at + 8) == '-' && get_be(b, at + 12) == '-') {
        put_be(b, at + 12, ' ');
      }
    }
  }
  return b;
}

// The same characters with the bytes of each one reversed.
inline Bytes little_endian(const Bytes& be) {
  Bytes le(be.size());
  for (std::size_t at = 0; at + 4 <= be.size(); at += 4) {
    for (std::size_t k = 0; k < 4; ++k) le[at + k] = be[at + 3 - k];
  }
  return le;
}

}  // namespace icv::bench

#endif  // ICV_BENCH_BENCH_DATA_H
