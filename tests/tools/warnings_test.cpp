// SPDX-License-Identifier: MIT
// icvconv's warnings: after each file, one line with the counts of what was
// replaced, skipped or escaped, by default or by option, and one when the
// input does not look like UCS-4, naming what it more likely is; nothing
// for a clean file, nothing at all with -s, and the exit status as without
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_icvconv.h"

namespace icv::test {
namespace {

const std::string kWarn = "icvconv: warning: standard input: ";
const std::string kNotUcs4 = kWarn + "does not look like UCS-4: ";

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;  // the whole of standard error
};

TEST(Warnings, SayWhatWasReplacedAndWhatTheInputLooksLike) {
  // Mostly UCS-4: one character above U+10FFFF, one surrogate.
  const std::string mixed = be({'a', 'b', 0x110000, 'c', 0xD800, 'd'});
  const Case cases[] = {
      {"clean", {}, be({'a', 0x1F600}), 0, ""},
      {"clean, with options", {"-c", "--stats", "-s"}, be({'a'}), 0,
       "icvconv: standard input: in 1 characters (4 bytes), out 1 characters "
       "(4 bytes), 0 non-identical\n"},
      {"default replacement", {}, be({'a', 'b', 0x110000, 0x7FFFFFFF}), 0,
       kWarn + "2 characters above U+10FFFF replaced by U+FFFD\n"},
      {"skipped", {"-c"}, mixed, 0,
       kWarn + "1 character above U+10FFFF skipped, 1 illegal character skipped\n"},
      // Skipped and escaped illegal characters are not in the module's
      // count, with nothing else that it counts beside them.
      {"only illegal, skipped", {"--illegal", "skip"}, be({'a', 0xDFFF, 'b'}), 0,
       kWarn + "1 illegal character skipped\n"},
      {"only illegal, escaped", {"--illegal", "hex"}, be({'a', 0xFFFE, 'b', 0xFFFF}), 0,
       kWarn + "2 illegal characters written as IL--hh escapes\n"},
      {"escaped", {"--illegal", "hex", "--out-of-range", "hex"}, mixed, 0,
       kWarn + "1 character above U+10FFFF written as NI--hh escapes, "
               "1 illegal character written as IL--hh escapes\n"},
      {"substituted", {"--illegal", "replace"}, mixed + std::string("\0\0", 2), 0,
       kWarn + "1 character above U+10FFFF replaced by U+FFFD, 1 illegal "
               "character replaced by U+FFFD, a character cut off at the end "
               "(2 bytes) replaced by U+FFFD\n"},
      {"raw word", {"--behaviour", "0x0100"}, mixed, 0,
       kWarn + "1 character above U+10FFFF replaced by U+FFFD, 1 illegal "
               "character skipped\n"},
      {"a stop says nothing more of UCS-4", {}, mixed, 1,
       "icvconv: standard input: illegal character 0x0000D800 at byte 16\n"},
      // Text in other encodings.
      {"ASCII", {}, "abcdefgh", 0,
       kWarn + "2 characters above U+10FFFF replaced by U+FFFD\n" + kNotUcs4 +
           "it reads as UTF-8 (try iconv -f UTF-8 -t UCS-4 first)\n"},
      {"UTF-8 that stops", {}, "caf\xC3\xA9 au lait", 1,
       "icvconv: standard input: illegal character 0xA9206175 at byte 4\n" +
           kNotUcs4 + "it reads as UTF-8 (try iconv -f UTF-8 -t UCS-4 first)\n"},
      {"UTF-8, cut short", {}, "\xE2\x82\xAC", 1,
       "icvconv: standard input: incomplete character at the end: 3 trailing "
       "bytes at byte 0\n" +
           kNotUcs4 + "it reads as UTF-8 (try iconv -f UTF-8 -t UCS-4 first)\n"},
      {"UTF-16BE", {}, std::string("\0h\0e\0l\0l\0o\0!", 12), 0,
       kWarn + "3 characters above U+10FFFF replaced by U+FFFD\n" + kNotUcs4 +
           "it reads as UTF-16 big-endian (try iconv -f UTF-16BE -t UCS-4 first)\n"},
      {"UTF-16LE", {}, std::string("h\0e\0l\0l\0o\0!\0", 12), 0,
       kWarn + "3 characters above U+10FFFF replaced by U+FFFD\n" + kNotUcs4 +
           "it reads as UTF-16 little-endian (try iconv -f UTF-16LE -t UCS-4 first)\n"},
      {"UTF-16 with a mark", {}, std::string("\xFF\xFEh\0i\0", 6), 1,
       "icvconv: standard input: illegal character 0xFFFE6800 at byte 0\n" +
           kNotUcs4 + "it reads as UTF-16 with a byte-order mark (try iconv "
                      "-f UTF-16 -t UCS-4 first)\n"},
      {"UCS-4LE without a mark", {}, std::string("h\0\0\0i\0\0\0!\0\0\0", 12), 0,
       kWarn + "3 characters above U+10FFFF replaced by U+FFFD\n" + kNotUcs4 +
           "it reads as little-endian UCS-4 without a mark (try iconv -f "
           "UCS-4LE -t UCS-4 first)\n"},
      {"Latin-1", {}, "caf\xE9 cr\xE8me!!", 0,
       kWarn + "3 characters above U+10FFFF replaced by U+FFFD\n" + kNotUcs4 +
           "most of its 4-byte values are above U+10FFFF (if it is text in a "
           "one-byte encoding such as ISO-8859-1, try iconv -f ISO-8859-1 -t "
           "UCS-4 first)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_icvconv(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // -s silences the warnings and nothing else: the same status, output
    // and errors.
    std::vector<std::string> silent = c.args;
    silent.push_back("-s");
    const RunResult s = run_icvconv(silent, c.input);
    EXPECT_EQ(s.status, r.status) << c.what;
    EXPECT_EQ(s.out, r.out) << c.what;
    std::string errors;
    for (std::size_t at = 0; at < r.err.size();) {
      const std::size_t end = r.err.find('\n', at) + 1;
      const std::string line = r.err.substr(at, end - at);
      if (line.rfind("icvconv: warning: ", 0) != 0) errors += line;
      at = end;
    }
    EXPECT_EQ(s.err, errors) << c.what;
  }
}

TEST(Warnings, OneLineForEachFileAfterIt) {
  TempDir dir;
  // Over a megabyte, so that the input takes several reads, with an
  // out-of-range character every 1000 and one cut by the first read.
  std::string big;
  for (int i = 0; i < 300; ++i) {
    big += std::string(3996, '\0') + std::string("\0\x11\0\0", 4);
  }
  write_file(dir / "big.ucs4", big);
  write_file(dir / "clean.ucs4", be({'a'}));
  write_file(dir / "one.ucs4", be({'a', 0x110000}));
  const RunResult r = run_icvconv({"--stats", "--check", dir / "big.ucs4",
                                   dir / "clean.ucs4", dir / "one.ucs4"});
  EXPECT_EQ(r.status, 0);
  const std::string stats = "icvconv: " + dir.path() + "/";
  const std::string warn = "icvconv: warning: " + dir.path() + "/";
  EXPECT_EQ(r.err,
            stats + "big.ucs4: in 300000 characters (1200000 bytes), out "
                    "300000 characters (600002 bytes), 300 non-identical\n" +
                warn + "big.ucs4: 300 characters above U+10FFFF replaced by U+FFFD\n" +
                stats + "clean.ucs4: in 1 characters (4 bytes), out 1 "
                        "characters (4 bytes), 0 non-identical\n" +
                stats + "one.ucs4: in 2 characters (8 bytes), out 2 "
                        "characters (6 bytes), 1 non-identical\n" +
                warn + "one.ucs4: 1 character above U+10FFFF replaced by U+FFFD\n");
}

}  // namespace
}  // namespace icv::test
