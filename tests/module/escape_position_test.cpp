// SPDX-License-Identifier: MIT
// Hex restore wherever an escape falls: at every position of a long call,
// cut by the end of a call at every byte, and in text fed in short calls,
// in both byte orders, against a model of the per-character path written
// here from the rules (an escape is restored only when its six characters
// are all in the call's input and its digits are hexadecimal). The module
// tests run once per kernel, so every bulk kernel's restore path must give
// exactly these bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "module_under_test.h"

namespace icv::test {
namespace {

using Text = std::vector<std::uint32_t>;

Text ascii(const std::string& s) {
  Text t;
  for (const char c : s) t.push_back(static_cast<unsigned char>(c));
  return t;
}

Bytes encode(const Text& t, bool little_endian) {
  Bytes b;
  for (const std::uint32_t v : t) {
    for (int k = 0; k < 4; ++k) {
      const int shift = little_endian ? 8 * k : 24 - 8 * k;
      b.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
  return b;
}

bool restorable(const Text& t, std::size_t j, std::size_t n, std::int32_t behaviour) {
  if (n - j < HEX_ESCAPE_CHARS) return false;
  const auto is = [&](std::size_t k, char c) { return t[j + k] == static_cast<unsigned char>(c); };
  const bool il = (behaviour & UNHEX_ILLEGAL) != 0 && is(0, 'I') && is(1, 'L');
  const bool ni = (behaviour & UNHEX_NONIDENTICAL) != 0 && is(0, 'N') && is(1, 'I');
  return (il || ni) && is(2, '-') && is(3, '-') && std::isxdigit(static_cast<int>(t[j + 4])) != 0 &&
         std::isxdigit(static_cast<int>(t[j + 5])) != 0;
}

int digit(std::uint32_t c) {
  return c >= 'a' ? static_cast<int>(c) - 'a' + 10
                  : c >= 'A' ? static_cast<int>(c) - 'A' + 10 : static_cast<int>(c) - '0';
}

// The output of one call on the ASCII characters [from, to) of `t`, on a
// stream that has already written its mark.
Bytes model(const Text& t, std::size_t from, std::size_t to, std::int32_t behaviour) {
  Bytes out;
  for (std::size_t j = from; j < to;) {
    if (restorable(t, j, to, behaviour)) {
      out.push_back(static_cast<unsigned char>(digit(t[j + 4]) * 16 + digit(t[j + 5])));
      j += HEX_ESCAPE_CHARS;
    } else {
      out.insert(out.end(), {0, static_cast<unsigned char>(t[j])});
      ++j;
    }
  }
  return out;
}

// A stream with both restore options or one of them, past its first call
// (which examines the input mark and writes the output mark), so that the
// calls under test are those of a running stream.
struct RunningStream {
  Stream s;
  RunningStream(std::int32_t behaviour, bool little_endian) : s(behaviour) {
    const Bytes first =
        little_endian ? hex("FFFE0000 61000000") : hex("0000FEFF 00000061");
    EXPECT_EQ(to_hex(s.convert(first).output), "FE FF 00 61");
  }
};

// Calls of `chunk` bytes (the last one shorter) through the whole encoded
// text, each call taking what the previous left; checks every call against
// the model.
void check_calls(const Text& t, std::int32_t behaviour, bool le, std::size_t chunk,
                 const std::string& what) {
  RunningStream rs(behaviour, le);
  const Bytes in = encode(t, le);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t end = std::min(in.size(), pos + chunk);
    const Outcome o = rs.s.convert(Bytes(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                         in.begin() + static_cast<std::ptrdiff_t>(end)),
                                   2 * chunk + 8);
    const std::size_t whole = (end - pos) / 4 * 4;
    const std::string where = what + (le ? " LE" : " BE") + " call at " + std::to_string(pos);
    ASSERT_EQ(to_hex(o.output), to_hex(model(t, pos / 4, pos / 4 + whole / 4, behaviour)))
        << where;
    ASSERT_EQ(o.consumed, whole) << where;
    ASSERT_EQ(o.result, whole == end - pos ? 0 : FAIL_COUNT) << where;
    ASSERT_EQ(o.error, whole == end - pos ? 0 : EINVAL) << where;
    // A cut character is not consumed: the next call starts with it.
    pos += whole == 0 ? end - pos : whole;
  }
}

constexpr std::int32_t BOTH = UNHEX_ILLEGAL | UNHEX_NONIDENTICAL;

TEST(EscapePosition, EveryPositionOfALongCall) {
  // Positions across several steps of the widest kernel and its look-ahead.
  constexpr std::size_t LENGTH = 330;
  for (const char* piece : {"IL--41", "NI--7f", "IL--4G"}) {
    for (std::size_t at = 0; at + 6 <= LENGTH; ++at) {
      Text t(LENGTH);
      for (std::size_t k = 0; k < LENGTH; ++k) t[k] = static_cast<std::uint32_t>('a' + k % 26);
      const Text p = ascii(piece);
      std::copy(p.begin(), p.end(), t.begin() + static_cast<std::ptrdiff_t>(at));
      for (const bool le : {false, true}) {
        for (const std::int32_t b : {UNHEX_ILLEGAL, UNHEX_NONIDENTICAL, BOTH}) {
          check_calls(t, b, le, 4 * LENGTH, std::string(piece) + " at " + std::to_string(at));
        }
      }
    }
  }
}

TEST(EscapePosition, EveryPositionOfAShortCall) {
  // Short calls take the plain kernel once a quick look finds no dash in
  // them; that look reads the call in overlapping pieces, so an escape is
  // put at every position of a call of every short length, the call also
  // ending one byte short (the escape at the end is cut then).
  for (std::size_t n = 6; n <= 64; ++n) {
    for (std::size_t at = 0; at + 6 <= n; ++at) {
      Text t(n);
      for (std::size_t k = 0; k < n; ++k) t[k] = static_cast<std::uint32_t>('a' + k % 26);
      const Text p = ascii("IL--41");
      std::copy(p.begin(), p.end(), t.begin() + static_cast<std::ptrdiff_t>(at));
      for (const bool le : {false, true}) {
        const std::string what = std::to_string(n) + " characters, escape at " + std::to_string(at);
        check_calls(t, BOTH, le, 4 * n, what);
        check_calls(t, BOTH, le, 4 * n - 1, what + ", cut");
      }
    }
  }
}

TEST(EscapePosition, EscapeCutByTheEndOfACall) {
  // A run, an escape and a little more, the first call ending at every byte
  // through the escape and the second taking the rest: an escape the cut
  // splits is restored by neither.
  for (const std::size_t run : {0u, 3u, 16u, 31u, 32u, 64u, 70u}) {
    Text t(run, 'x');
    const Text p = ascii("NI--42IL--43");
    t.insert(t.end(), p.begin(), p.end());
    t.insert(t.end(), 2, 'y');
    const std::size_t total = 4 * t.size();
    for (std::size_t cut = 4 * run; cut <= total; ++cut) {
      for (const bool le : {false, true}) {
        RunningStream rs(BOTH, le);
        const Bytes in = encode(t, le);
        const std::string where = "run " + std::to_string(run) + " cut " + std::to_string(cut) +
                                  (le ? " LE" : " BE");
        const Outcome first = rs.s.convert(Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut)));
        const std::size_t whole = cut / 4;
        ASSERT_EQ(to_hex(first.output), to_hex(model(t, 0, whole, BOTH))) << where;
        ASSERT_EQ(first.consumed, 4 * whole) << where;
        ASSERT_EQ(first.error, cut % 4 == 0 ? 0 : EINVAL) << where;
        const Outcome second =
            rs.s.convert(Bytes(in.begin() + static_cast<std::ptrdiff_t>(4 * whole), in.end()));
        ASSERT_EQ(to_hex(second.output), to_hex(model(t, whole, t.size(), BOTH))) << where;
        ASSERT_EQ(second.consumed, total - 4 * whole) << where;
      }
    }
  }
}

TEST(EscapePosition, TextInShortCalls) {
  // Prose with capitals, dashes, escapes and near misses, in calls of
  // several sizes, cut characters included.
  std::minstd_rand rng(5);
  const char* pieces[] = {"IL--41", "NI--0a", "IL--G1", "I--", "N-I--", "--", "IL-", "NI--"};
  for (int round = 0; round < 12; ++round) {
    std::string s;
    while (s.size() < 3000) {
      const auto k = rng() % 100;
      if (k < 4) {
        s += pieces[rng() % std::size(pieces)];
      } else if (k < 10) {
        s += "IN-"[rng() % 3];
      } else {
        s += static_cast<char>(0x20 + rng() % 0x5F);
      }
    }
    const Text t = ascii(s);
    for (const std::size_t chunk : {64u, 61u, 100u, 256u, 260u, 1000u}) {
      for (const bool le : {false, true}) {
        const std::int32_t b = round % 3 == 0 ? UNHEX_ILLEGAL : round % 3 == 1 ? UNHEX_NONIDENTICAL : BOTH;
        check_calls(t, b, le, chunk, "round " + std::to_string(round) + " chunk " + std::to_string(chunk));
      }
    }
  }
}

}  // namespace
}  // namespace icv::test
