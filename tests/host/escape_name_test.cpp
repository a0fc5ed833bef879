// SPDX-License-Identifier: MIT
// Names shown in messages: what passes as it is and what is escaped.
#include "escape_name.h"

#include <gtest/gtest.h>

#include <string>

namespace icv::host {
namespace {

struct Shown {
  std::string name;
  std::string shown;
};

TEST(EscapeName, ControlsAndMalformedUtf8AreEscapedPrintableTextIsNot) {
  const Shown cases[] = {
      {"in.ucs4", "in.ucs4"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"x\nicvconv: forged", "x\\x0aicvconv: forged"},
      {std::string("\0\r\t\x7f", 4), "\\x00\\x0d\\x09\\x7f"},
      {"back\\slash", "back\\x5cslash"},
      // C1 controls: CSI and NEL as UTF-8.
      {"\xc2\x9b" "31m\xc2\x85", "\\xc2\\x9b31m\\xc2\\x85"},
      // Stray continuation, lone lead bytes, cut-off sequences.
      {"\x80" "a\xff\xfe", "\\x80a\\xff\\xfe"},
      {"\xc3", "\\xc3"},
      {"\xe4\xb8", "\\xe4\\xb8"},
      {"\xe4\xb8" "A", "\\xe4\\xb8A"},
      // Overlong forms, a surrogate, beyond U+10FFFF.
      {"\xc0\xaf\xc1\xbf", "\\xc0\\xaf\\xc1\\xbf"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
  };
  for (const Shown& c : cases) {
    EXPECT_EQ(escaped_name(c.name), c.shown) << escaped_name(c.name);
  }
}

}  // namespace
}  // namespace icv::host
