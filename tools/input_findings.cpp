// SPDX-License-Identifier: MIT
// Tallying what an input held that did not convert as itself, and the
// warnings about it (see input_findings.h).
#include "input_findings.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "icv_module.h"
#include "warning.h"

namespace icvconv {
namespace {

constexpr std::size_t kUnit = icv::INPUT_UNIT;

bool is_illegal(std::uint32_t c) {
  return c > icv::LAST_UCS4_VALUE || (c >= 0xD800 && c <= 0xDFFF) ||
         c == 0xFFFE || c == 0xFFFF;
}

std::string counted(std::uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Whether the bytes decode as UTF-8, through the C library's iconv; a
// sequence cut by the end of the kept bytes counts as whole.
bool reads_as_utf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UCS-4", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::array<char, 4096> room;
  bool ok = true;
  while (in_left != 0) {
    char* out = room.data();
    std::size_t out_left = room.size();
    if (iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) continue;
    ok = errno == EINVAL && bytes.size() == FIRST_BYTES_KEPT;
    break;
  }
  iconv_close(cd);
  return ok;
}

std::string reads_as(const char* what, const char* from) {
  return std::string("it reads as ") + what + " (try iconv -f " + from +
         " -t UCS-4 first)";
}

// What the input more likely is, from its first bytes `b`, as the end of
// the warning; empty when it looks like UCS-4 (its first bytes are a UCS-4
// mark, or most of its first characters are ones that UTF-16 carries).
std::string guess_encoding(const std::string& b) {
  auto starts = [&b](std::string_view mark) {
    return b.size() >= mark.size() && b.compare(0, mark.size(), mark) == 0;
  };
  using namespace std::string_view_literals;
  if (b.empty() || starts("\0\0\xFE\xFF"sv) || starts("\xFF\xFE\0\0"sv)) return {};
  const std::size_t chars = b.size() / kUnit;
  std::uint64_t irregular = 0;
  std::array<std::size_t, kUnit> zeros{};
  for (std::size_t i = 0; i < chars * kUnit; i += kUnit) {
    const std::uint32_t c = ucs4_char_at(b.data() + i, false);
    if (is_illegal(c) || c > icv::LAST_UTF16_CHAR) ++irregular;
    for (std::size_t k = 0; k < kUnit; ++k) {
      if (b[i + k] == '\0') ++zeros[k];
    }
  }
  if (chars != 0 && irregular * 2 <= chars) return {};

  if (starts("\xEF\xBB\xBF"sv) ||
      (b.find('\0') == std::string::npos && reads_as_utf8(b))) {
    return reads_as("UTF-8", "UTF-8");
  }
  if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) {
    return reads_as("UTF-16 with a byte-order mark", "UTF-16");
  }
  // Fewer than four bytes say nothing more.
  if (chars == 0) return {};
  // The share of zero bytes at each place of a four-byte group: text in
  // little-endian UCS-4 has its top two bytes zero, text in UTF-16 mostly
  // every other byte.
  auto most = [chars](std::size_t n) { return n * 10 >= chars * 9; };
  auto few = [chars](std::size_t n) { return n * 10 <= chars; };
  if (most(zeros[2]) && most(zeros[3]) && !most(zeros[0])) {
    return reads_as("little-endian UCS-4 without a mark", "UCS-4LE");
  }
  const std::size_t even = zeros[0] + zeros[2];
  const std::size_t odd = zeros[1] + zeros[3];
  if (even * 10 >= chars * 2 * 6 && few(odd / 2)) {
    return reads_as("UTF-16 big-endian", "UTF-16BE");
  }
  if (odd * 10 >= chars * 2 * 6 && few(even / 2)) {
    return reads_as("UTF-16 little-endian", "UTF-16LE");
  }
  // Text in a one-byte encoding has no zero bytes; UCS-4 has plenty.
  if (b.find('\0') != std::string::npos) {
    return "most of its 4-byte values are above U+10FFFF";
  }
  return "most of its 4-byte values are above U+10FFFF (if it is text in a "
         "one-byte encoding such as ISO-8859-1, try iconv -f ISO-8859-1 -t "
         "UCS-4 first)";
}

template <bool kLittleEndian>
void tally_one(const char* p, InputFindings& findings) {
  const std::uint32_t c = ucs4_char_at(p, kLittleEndian);
  if (is_illegal(c)) {
    ++findings.illegal;
  } else if (c > icv::LAST_UTF16_CHAR) {
    ++findings.above;
  }
}

// This runs over every buffer where an option skips or escapes illegal
// characters, so it first tests a block of characters at once for any at
// U+D800 or above, with a loop of fixed length that the compiler turns into
// vector code, and looks at each character only in a block that has one.
template <bool kLittleEndian>
void tally(const char* p, std::size_t chars, InputFindings& findings) {
  constexpr std::size_t kBlock = 16;
  std::size_t i = 0;
  for (; i + kBlock <= chars; i += kBlock) {
    const char* block = p + i * kUnit;
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
      any |= static_cast<std::uint32_t>(ucs4_char_at(block + k * kUnit, kLittleEndian) >= 0xD800u);
    }
    if (any == 0) continue;
    for (std::size_t k = 0; k < kBlock; ++k) {
      tally_one<kLittleEndian>(block + k * kUnit, findings);
    }
  }
  for (; i < chars; ++i) tally_one<kLittleEndian>(p + i * kUnit, findings);
}

}  // namespace

void tally_characters(const char* data, std::size_t size, bool little_endian,
                      InputFindings& findings) {
  if (little_endian) {
    tally<true>(data, size / kUnit, findings);
  } else {
    tally<false>(data, size / kUnit, findings);
  }
}

void keep_first_bytes(const char* data, std::size_t size,
                      InputFindings& findings) {
  const std::size_t missing = FIRST_BYTES_KEPT - findings.first_bytes.size();
  findings.first_bytes.append(data, std::min(size, missing));
}

void warn_about_input(const std::string& name, const InputFindings& findings,
                      std::int32_t behaviour, bool stopped) {
  const bool replaced_any =
      findings.illegal != 0 || findings.above != 0 || findings.cut_off_bytes != 0;
  if (!stopped && !replaced_any) return;
  if (!stopped) {
    // What each kind became follows the module's order of precedence.
    const char* above_fate =
        (behaviour & icv::DROP_NONIDENTICAL) != 0  ? "skipped"
        : (behaviour & icv::HEX_NONIDENTICAL) != 0 ? "written as NI--hh escapes"
                                                    : "replaced by U+FFFD";
    const char* illegal_fate =
        (behaviour & icv::DROP_ILLEGAL) != 0  ? "skipped"
        : (behaviour & icv::HEX_ILLEGAL) != 0 ? "written as IL--hh escapes"
                                               : "replaced by U+FFFD";
    std::string said;
    auto add = [&said](const std::string& part) {
      said += (said.empty() ? "" : ", ") + part;
    };
    if (findings.above != 0) {
      add(counted(findings.above, "character") + " above U+10FFFF " + above_fate);
    }
    if (findings.illegal != 0) {
      add(counted(findings.illegal, "illegal character") + " " + illegal_fate);
    }
    if (findings.cut_off_bytes != 0) {
      add("a character cut off at the end (" +
          counted(findings.cut_off_bytes, "byte") + ") replaced by U+FFFD");
    }
    warn(name + ": " + said);
  }
  const std::string guess = guess_encoding(findings.first_bytes);
  if (!guess.empty()) warn(name + ": does not look like UCS-4: " + guess);
}

}  // namespace icvconv
