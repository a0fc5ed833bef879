// SPDX-License-Identifier: MIT
// The bridge as programs use it: iconv_open, iconv and iconv_close of
// glibc, with the build tree's gconv-modules on GCONV_PATH.
#include <gconv.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "bridge_support.h"

namespace icv::gconv_test {
namespace {

// One descriptor, closed by the destructor.
struct Descriptor {
  iconv_t cd;
  explicit Descriptor(const std::string& suffix = "") : cd(open_bridge(suffix)) {}
  ~Descriptor() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// What one iconv() call did.
struct Call {
  std::size_t result;
  int error;  // errno when result is -1, else 0
  std::size_t consumed;
  Bytes output;
};

Call call(iconv_t cd, const Bytes& input, std::size_t offset,
          std::size_t room) {
  Bytes in(input.begin() + static_cast<std::ptrdiff_t>(offset), input.end());
  Bytes out(room);
  char* ip = reinterpret_cast<char*>(in.data());
  char* op = reinterpret_cast<char*>(out.data());
  std::size_t il = in.size();
  std::size_t ol = out.size();
  errno = 0;
  const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
  out.resize(room - ol);
  return {r, error, in.size() - il, out};
}

Call call(iconv_t cd, const Bytes& input, std::size_t room = 1 << 16) {
  return call(cd, input, 0, room);
}

constexpr std::size_t FAILED = static_cast<std::size_t>(-1);

TEST(IconvApi, MatchesTheModuleOnWholeInputs) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"ascii", ucs4({0x41, 0x42})},
      {"surrogate pair", ucs4({0x1F600})},
      {"big-endian mark consumed", ucs4({0xFEFF, 0x41})},
      {"little-endian mark", Bytes{0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0, 0, 0xF6, 1, 0}},
      {"later U+FEFF is a character", ucs4({0x41, 0xFEFF})},
      {"mark alone writes nothing", ucs4({0xFEFF})},
      {"above U+10FFFF", ucs4({0x41, 0x110000, 0x7FFFFFFF})},
      {"mixed", mixed_text(5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Descriptor d;
    ASSERT_TRUE(d.ok()) << std::strerror(errno);
    const Reference ref = module_reference(c.input);
    ASSERT_EQ(ref.error, 0);
    const Call got = call(d.cd, c.input);
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.consumed, c.input.size());
    EXPECT_EQ(got.output, ref.output);
    // iconv() returns the number of irreversible conversions: the module's
    // count of characters without an identical form.
    EXPECT_EQ(got.result, ref.nonidentical);
  }
}

TEST(IconvApi, IrreversibleCountIsReturned) {
  Descriptor d;
  const Call got = call(d.cd, ucs4({0x110000, 0x41, 0x200000, 0x7FFFFFFF}));
  EXPECT_EQ(got.result, 3u);
  EXPECT_EQ(got.output, (Bytes{0xFE, 0xFF, 0xFF, 0xFD, 0, 0x41, 0xFF, 0xFD, 0xFF, 0xFD}));
}

TEST(IconvApi, AliasesAndLowerCaseNamesOpenTheBridge) {
  use_build_tree_gconv();
  for (const auto& [to, from] :
       {std::pair{"utf-16-big-endian", "ucs-4-big-endian"},
        std::pair{"UTF16-BIG-ENDIAN", "UCS4-BIG-ENDIAN"}}) {
    iconv_t cd = iconv_open(to, from);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to << " " << from;
    EXPECT_EQ(call(cd, ucs4({0x41})).output, (Bytes{0xFE, 0xFF, 0, 0x41}));
    iconv_close(cd);
  }
}

TEST(IconvApi, IllegalInputStopsOnTheCharacter) {
  for (std::uint32_t bad : {0xD800u, 0xDFFFu, 0xFFFEu, 0xFFFFu, 0x80000000u}) {
    SCOPED_TRACE(bad);
    Descriptor d;
    const Call got = call(d.cd, ucs4({0x41, bad, 0x42}));
    EXPECT_EQ(got.result, FAILED);
    EXPECT_EQ(got.error, EILSEQ);
    EXPECT_EQ(got.consumed, 4u);
    EXPECT_EQ(got.output, (Bytes{0xFE, 0xFF, 0, 0x41}));
  }
}

TEST(IconvApi, IgnoreDropsWhatUtf16CannotCarryAndStillReportsIt) {
  Descriptor d("//IGNORE");
  ASSERT_TRUE(d.ok());
  // Illegal characters and those above U+10FFFF alike, as icvconv -c.
  const Bytes input = ucs4({0x41, 0xD800, 0x42, 0x110000, 0xFFFF, 0x7FFFFFFF, 0x43});
  const Call got = call(d.cd, input);
  // glibc's convention: the call skips, converts everything else, and ends
  // with EILSEQ once its input is used up.
  EXPECT_EQ(got.result, FAILED);
  EXPECT_EQ(got.error, EILSEQ);
  EXPECT_EQ(got.consumed, input.size());
  EXPECT_EQ(got.output, (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42, 0, 0x43}));
  // The next call on the same stream is clean and writes no second mark.
  const Call next = call(d.cd, ucs4({0x44}));
  EXPECT_EQ(next.result, 0u);
  EXPECT_EQ(next.output, (Bytes{0, 0x44}));
}

TEST(IconvApi, IgnoreOfOnlyIllegalInputWritesNoMark) {
  Descriptor d("//IGNORE");
  const Call got = call(d.cd, ucs4({0xD800, 0x110000}));
  EXPECT_EQ(got.error, EILSEQ);
  EXPECT_EQ(got.consumed, 8u);
  EXPECT_TRUE(got.output.empty());
  EXPECT_EQ(call(d.cd, ucs4({0x41})).output, (Bytes{0xFE, 0xFF, 0, 0x41}));
}

TEST(IconvApi, IgnoreThenFullOutputReportsTheFullOutput) {
  Descriptor d("//IGNORE");
  const Bytes input = ucs4({0x41, 0xD800, 0x42, 0x43});
  // Room for the mark and two characters: the skip is followed by E2BIG,
  // which wins, as in glibc's own converters; the caller resumes.
  const Call first = call(d.cd, input, 0, 6);
  EXPECT_EQ(first.error, E2BIG);
  EXPECT_EQ(first.consumed, 12u);
  EXPECT_EQ(first.output, (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42}));
  const Call rest = call(d.cd, input, first.consumed, 16);
  EXPECT_EQ(rest.result, 0u);
  EXPECT_EQ(rest.output, (Bytes{0, 0x43}));

  // What is dropped just before the character that does not fit is taken
  // too, as the module's own room test has it, by either route.
  Descriptor again("//IGNORE");
  const Bytes late = ucs4({0x41, 0x42, 0xD800, 0x110000, 0x43});
  const Call full = call(again.cd, late, 0, 6);
  EXPECT_EQ(full.error, E2BIG);
  EXPECT_EQ(full.consumed, 16u);
  EXPECT_EQ(full.output, (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42}));
}

TEST(IconvApi, SplitInputReportsIncompleteThenResumes) {
  Descriptor d;
  const Bytes input = ucs4({0x41, 0x1F600, 0x42});
  // Every split point: the first call converts the whole characters before
  // it and stops with EINVAL on a partial one; the rest completes it.
  for (std::size_t split = 1; split < input.size(); ++split) {
    SCOPED_TRACE(split);
    ASSERT_EQ(iconv(d.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    const Bytes head(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(split));
    const Call first = call(d.cd, head);
    const std::size_t whole = split / 4 * 4;
    EXPECT_EQ(first.consumed, whole);
    if (split % 4 != 0) {
      EXPECT_EQ(first.result, FAILED);
      EXPECT_EQ(first.error, EINVAL);
    } else {
      EXPECT_EQ(first.result, 0u);
    }
    const Call rest = call(d.cd, input, whole, 64);
    EXPECT_EQ(rest.result, 0u);
    EXPECT_EQ(concat({first.output, rest.output}), module_reference(input).output);
  }
}

TEST(IconvApi, TinyOutputBuffersResumeAfterE2big) {
  const Bytes input = concat({ucs4({0xFEFF}), mixed_text(300)});
  const Bytes expected = module_reference(input).output;
  // Four bytes always take the next character (a surrogate pair, or the
  // mark and one unit); any less may fit nothing.
  for (std::size_t room = 4; room <= 9; ++room) {
    SCOPED_TRACE(room);
    Descriptor d;
    Bytes got;
    std::size_t offset = 0;
    int calls = 0;
    for (;;) {
      const Call c = call(d.cd, input, offset, room);
      ASSERT_LT(++calls, 10000) << "no progress";
      offset += c.consumed;
      got.insert(got.end(), c.output.begin(), c.output.end());
      if (c.result != FAILED) break;
      ASSERT_EQ(c.error, E2BIG);
      // Nothing is written that does not fit whole.
      ASSERT_LE(c.output.size(), room);
    }
    EXPECT_EQ(offset, input.size());
    EXPECT_EQ(got, expected);
  }
}

TEST(IconvApi, RoomForTheMarkAloneIsNotEnough) {
  Descriptor d;
  const Call c = call(d.cd, ucs4({0x41}), 0, 3);
  EXPECT_EQ(c.error, E2BIG);
  EXPECT_EQ(c.consumed, 0u);
  EXPECT_TRUE(c.output.empty());
  EXPECT_EQ(call(d.cd, ucs4({0x41}), 0, 4).output, (Bytes{0xFE, 0xFF, 0, 0x41}));
}

TEST(IconvApi, ResetStartsANewStream) {
  Descriptor d;
  // A little-endian stream, then a reset: the next input is examined
  // afresh (big-endian here) and its output begins with FE FF again.
  EXPECT_EQ(call(d.cd, Bytes{0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0}).output,
            (Bytes{0xFE, 0xFF, 0, 0x41}));
  EXPECT_EQ(iconv(d.cd, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(call(d.cd, ucs4({0x42})).output, (Bytes{0xFE, 0xFF, 0, 0x42}));

  // A reset with an output buffer writes nothing and leaves it alone.
  char out[8];
  char* op = out;
  std::size_t ol = sizeof out;
  EXPECT_EQ(iconv(d.cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(op, out);
  EXPECT_EQ(ol, sizeof out);
  EXPECT_EQ(call(d.cd, ucs4({0x43})).output, (Bytes{0xFE, 0xFF, 0, 0x43}));
}

TEST(IconvApi, EmptyInputDoesNothing) {
  Descriptor d;
  const Call empty = call(d.cd, Bytes{});
  EXPECT_EQ(empty.result, 0u);
  EXPECT_TRUE(empty.output.empty());
  EXPECT_EQ(call(d.cd, ucs4({0x41})).output, (Bytes{0xFE, 0xFF, 0, 0x41}));
}

TEST(IconvApi, InterleavedDescriptorsKeepTheirOwnStreams) {
  Descriptor little;
  Descriptor big;
  const Bytes le_input = {0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0x43, 0, 0, 0};
  const Bytes be_input = ucs4({0x61, 0x62, 0x63});
  Bytes le_out;
  Bytes be_out;
  for (std::size_t offset = 0; offset < le_input.size(); offset += 4) {
    const Bytes le_chunk(le_input.begin() + static_cast<std::ptrdiff_t>(offset),
                         le_input.begin() + static_cast<std::ptrdiff_t>(offset + 4));
    const Call a = call(little.cd, le_chunk);
    ASSERT_EQ(a.result, 0u);
    le_out.insert(le_out.end(), a.output.begin(), a.output.end());
    if (offset < be_input.size()) {
      const Bytes be_chunk(be_input.begin() + static_cast<std::ptrdiff_t>(offset),
                           be_input.begin() + static_cast<std::ptrdiff_t>(offset + 4));
      const Call b = call(big.cd, be_chunk);
      ASSERT_EQ(b.result, 0u);
      be_out.insert(be_out.end(), b.output.begin(), b.output.end());
    }
  }
  EXPECT_EQ(le_out, (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42, 0, 0x43}));
  EXPECT_EQ(be_out, (Bytes{0xFE, 0xFF, 0, 0x61, 0, 0x62, 0, 0x63}));
}

iconv_t open_pair(const char* to, const char* from) {
  use_build_tree_gconv();
  return iconv_open(to, from);
}

// Through INTERNAL each of the module's names is a glibc charset in any
// chain: UCS-4-BIG-ENDIAN input reads by the module's rules whatever the
// target, and UTF-16-BIG-ENDIAN output is the module's whatever the source.
TEST(IconvApi, ChainsWithGlibcsCharsets) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    Bytes input;
    std::size_t result;
    int error;
    std::size_t consumed;
    Bytes output;
  };
  const Case cases[] = {
      {"UTF-8 to ours: mark and pairs", "UTF-8", TO,
       Bytes{'A', 0xF0, 0x9F, 0x98, 0x80, 'B'}, 0, 0, 6,
       Bytes{0xFE, 0xFF, 0, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0, 0x42}},
      {"UTF-8 U+FEFF is a character", "UTF-8", TO, Bytes{0xEF, 0xBB, 0xBF, 'A'}, 0, 0, 4,
       Bytes{0xFE, 0xFF, 0xFE, 0xFF, 0, 0x41}},
      {"ours to UTF-8: the leading mark is consumed", FROM, "UTF-8",
       ucs4({0xFEFF, 0x41, 0xFEFF}), 0, 0, 12, Bytes{'A', 0xEF, 0xBB, 0xBF}},
      {"little-endian mark followed", FROM, "UTF-8",
       Bytes{0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0, 0, 0xF6, 1, 0}, 0, 0, 12,
       Bytes{'A', 0xF0, 0x9F, 0x98, 0x80}},
      {"above U+10FFFF becomes U+FFFD, counted", FROM, "UTF-8",
       ucs4({0x41, 0x110000, 0x7FFFFFFF}), 2, 0, 12,
       Bytes{'A', 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
      {"illegal stops on the character", FROM, "UTF-8", ucs4({0x41, 0xD800, 0x42}),
       FAILED, EILSEQ, 4, Bytes{'A'}},
      {"cut-off character", FROM, "UTF-8", concat({ucs4({0x41}), Bytes{0, 0}}), FAILED,
       EINVAL, 4, Bytes{'A'}},
      // ASCII is built into glibc: no converter module of the target's
      // glibc needs to be installed (a cross build's tests have none).
      {"the next step cannot take a character", FROM, "ANSI_X3.4-1968",
       ucs4({0x41, 0x42, 0xE9, 0x43}), FAILED, EILSEQ, 8, Bytes{'A', 'B'}},
      {"glibc's UCS-4BE hands on a surrogate", "UCS-4BE", TO, ucs4({0x41, 0xDC00}),
       FAILED, EILSEQ, 4, Bytes{0xFE, 0xFF, 0, 0x41}},
      {"glibc's UCS-4BE hands on a value above U+10FFFF", "UCS-4BE", TO,
       ucs4({0x110000}), 1, 0, 4, Bytes{0xFE, 0xFF, 0xFF, 0xFD}},
      {"ignoring drops both kinds", FROM, "UTF-8//IGNORE",
       ucs4({0x41, 0xD800, 0x110000, 0x42}), FAILED, EILSEQ, 16, Bytes{'A', 'B'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    iconv_t cd = open_pair(c.to, c.from);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << std::strerror(errno);
    const Call got = call(cd, c.input);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.consumed, c.consumed);
    EXPECT_EQ(got.output, c.output);
    iconv_close(cd);
  }
}

// Text of every kind (marks, pairs, values above U+10FFFF, illegal
// characters, a cut-off tail), fed in random pieces into random room,
// resuming after each E2BIG and EINVAL as a caller does: the output must be
// the module's in one call, up to its stop, whatever the cuts; and with
// //IGNORE, the module's with both kinds dropped.
TEST(IconvApi, RandomPiecesGiveTheModulesBytes) {
  std::uint32_t x = 2024;
  auto next = [&x](std::size_t n) {
    x = x * 1103515245u + 12345u;
    return static_cast<std::size_t>(x >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    const bool ignore = round % 2 == 1;
    Bytes input = round % 3 == 0 ? ucs4({0xFEFF}) : Bytes{};
    const std::uint32_t kinds[] = {0x41, 0x3B1, 0x1F600, 0x110000, 0xFEFF, 0xD800, 0xFFFE};
    const std::size_t chars = 1 + next(60);
    for (std::size_t i = 0; i < chars; ++i) {
      // Illegal characters (the last two kinds) only now and then, so that
      // most runs go far.
      const std::size_t kind = next(ignore ? 7 : 40);
      input = concat({input, ucs4({kinds[kind < 7 ? kind : kind % 5]})});
    }
    if (next(4) == 0) input.resize(input.size() - 1 - next(3));
    const Reference ref = module_reference(
        input, ignore ? DROP_ILLEGAL | DROP_NONIDENTICAL : 0);
    SCOPED_TRACE(round);
    Descriptor d(ignore ? "//IGNORE" : "");
    ASSERT_TRUE(d.ok());
    Bytes got;
    std::size_t offset = 0;
    int error = 0;
    for (int calls = 0; calls < 10000; ++calls) {
      const std::size_t piece_end = offset + std::min(input.size() - offset, 1 + next(40));
      const Bytes in(input.begin() + static_cast<std::ptrdiff_t>(offset),
                     input.begin() + static_cast<std::ptrdiff_t>(piece_end));
      const Call c = call(d.cd, in, 0, 1 + next(24));
      offset += c.consumed;
      got.insert(got.end(), c.output.begin(), c.output.end());
      const bool at_end = offset == input.size();
      // A piece that ends inside a character is not the end of the input.
      if (c.error == EINVAL && piece_end < input.size()) continue;
      // Ignoring, a call that dropped something ends in EILSEQ with its
      // piece used up.
      const bool dropped = c.error == EILSEQ && ignore && offset == piece_end;
      if ((c.result != FAILED || dropped) && at_end) break;
      if (c.result != FAILED || dropped) continue;
      if (c.error == EILSEQ || c.error == EINVAL) {
        error = c.error;
        break;
      }
      ASSERT_TRUE(c.result != FAILED || c.error == E2BIG) << std::strerror(c.error);
    }
    EXPECT_EQ(got, ref.output);
    EXPECT_EQ(error, ref.error);
    EXPECT_EQ(offset, ref.consumed);
  }
}

// The route glibc takes between the two names: the direct step where the
// list has it (the module directory's), else the two halves through
// INTERNAL; and any other source reaches our target through INTERNAL.
TEST(IconvApi, GlibcTakesTheCheapestRoute) {
  struct Pair {
    const char* to;
    const char* from;
    std::size_t steps;
  };
  const bool halves_only = std::string(gconv_dir()) != ICV_TEST_MODULE_DIR;
  const Pair pairs[] = {{TO, FROM, halves_only ? 2u : 1u}, {TO, "UTF-8", 2}, {"UTF-8", FROM, 2}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.to) + " from " + p.from);
    iconv_t cd = open_pair(p.to, p.from);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // glibc's descriptor is its __gconv_info (gconv.h).
    EXPECT_EQ(reinterpret_cast<__gconv_t>(cd)->__nsteps, p.steps);
    iconv_close(cd);
  }
}

// Only the two ways the module converts are offered; the system-wide list
// names the ways back too, for glibc's cache, and the bridge refuses them.
TEST(IconvApi, TheWaysBackAreNotOffered) {
  for (const auto& [to, from] : {std::pair{FROM, "UTF-8"}, std::pair{"UTF-8", TO},
                                 std::pair{FROM, TO}}) {
    SCOPED_TRACE(std::string(to) + " from " + from);
    errno = 0;
    EXPECT_EQ(open_pair(to, from), reinterpret_cast<iconv_t>(-1));
    EXPECT_EQ(errno, EINVAL);
  }
}

// Far more characters than glibc's buffer between two steps holds, with an
// illegal one deep inside: the characters before it arrive in order and
// the stop names its position.
TEST(IconvApi, LongInputThroughAChainStopsAtTheRightPlace) {
  const Bytes head = concat({ucs4({0xFEFF}), mixed_text(40'000)});
  const Bytes input = concat({head, ucs4({0xDFFF, 0x41})});
  // The module's UTF-16 without its mark, as UTF-8 (by hand: glibc's
  // UTF-16 converter is a module of its own, which a cross build's tests
  // do not have).
  const Bytes utf16 = module_reference(head).output;
  ASSERT_GE(utf16.size(), 2u);
  Bytes expected_utf8;
  for (std::size_t i = 2; i + 1 < utf16.size(); i += 2) {
    std::uint32_t c = static_cast<std::uint32_t>(utf16[i] << 8 | utf16[i + 1]);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < utf16.size()) {
      const auto low = static_cast<std::uint32_t>(utf16[i + 2] << 8 | utf16[i + 3]);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    const auto byte = [](std::uint32_t v) { return static_cast<unsigned char>(v); };
    if (c < 0x80) {
      expected_utf8.push_back(byte(c));
    } else if (c < 0x800) {
      expected_utf8.insert(expected_utf8.end(), {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))});
    } else if (c < 0x10000) {
      expected_utf8.insert(expected_utf8.end(), {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)),
                                                 byte(0x80 | (c & 0x3F))});
    } else {
      expected_utf8.insert(expected_utf8.end(),
                           {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)),
                            byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))});
    }
  }

  iconv_t cd = open_pair("UTF-8", FROM);
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  const Call got = call(cd, input, 0, input.size());
  EXPECT_EQ(got.result, FAILED);
  EXPECT_EQ(got.error, EILSEQ);
  EXPECT_EQ(got.consumed, head.size());
  EXPECT_EQ(got.output, expected_utf8);
  iconv_close(cd);
}

// Output buffers too small for what a step has converted: the first step
// must come back to exactly the first character not written.
TEST(IconvApi, TinyOutputBuffersThroughAChainResume) {
  const Bytes input = concat({ucs4({0xFEFF}), mixed_text(300)});
  iconv_t whole = open_pair("UTF-8", FROM);
  ASSERT_NE(whole, reinterpret_cast<iconv_t>(-1));
  const Call expected = call(whole, input);
  iconv_close(whole);
  ASSERT_NE(expected.result, FAILED);
  // Four bytes always take the next character in UTF-8.
  for (std::size_t room = 4; room <= 9; ++room) {
    SCOPED_TRACE(room);
    iconv_t cd = open_pair("UTF-8", FROM);
    Bytes got;
    std::size_t offset = 0;
    int calls = 0;
    for (;;) {
      const Call c = call(cd, input, offset, room);
      ASSERT_LT(++calls, 10000) << "no progress";
      offset += c.consumed;
      got.insert(got.end(), c.output.begin(), c.output.end());
      if (c.result != FAILED) break;
      ASSERT_EQ(c.error, E2BIG);
    }
    EXPECT_EQ(offset, input.size());
    EXPECT_EQ(got, expected.output);
    iconv_close(cd);
  }
}

}  // namespace
}  // namespace icv::gconv_test
