// SPDX-License-Identifier: MIT
// Showing a name that came from outside (a file name, a path, an encoding
// name, a command-line word) inside a one-line message for a terminal.
//
// Such a name is bytes, not text: it may hold an escape sequence that
// recolours or clears the terminal, a carriage return that overwrites the
// line, or a newline that forges a second "icvconv: ..." line. Every byte
// that is not part of a printable UTF-8 character is therefore shown as
// \xHH: the C0 controls and DEL, the C1 controls (U+0080 to U+009F, which
// a UTF-8 terminal obeys as well), and each byte of a malformed sequence
// (a stray continuation byte, a cut-off, overlong or surrogate sequence, a
// value above U+10FFFF). The backslash itself is shown as \x5c so that the
// shown form reads back unambiguously. Everything else, accented letters
// and other scripts included, is shown as it is.
//
// The sink form allocates nothing and throws nothing when the sink does
// not, so the host's fixed-buffer messages use it too.
#ifndef ICV_HOST_ESCAPE_NAME_H
#define ICV_HOST_ESCAPE_NAME_H

#include <cstddef>
#include <string>
#include <string_view>

namespace icv::host {

namespace escape_detail {

// Length of the well-formed UTF-8 sequence at the start of `s` that
// encodes a character from U+00A0 up, or 0 when there is none.
constexpr std::size_t printable_sequence(std::string_view s) noexcept {
  const auto byte = [&s](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte, which rule out
  unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
  if (lead == 0xC2) {
    length = 2;
    low = 0xA0;  // C2 80 to C2 9F are the C1 controls
  } else if (lead >= 0xC3 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    low = 0xA0;
  } else if (lead == 0xED) {
    length = 3;
    high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace escape_detail

// Calls put(char) for every byte of the shown form of `text`.
template <typename Put>
constexpr void escape_name(std::string_view text, Put&& put) noexcept(
    noexcept(put('x'))) {
  constexpr char digits[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      put(text[i]);
      ++i;
      continue;
    }
    const std::size_t n =
        byte >= 0x80 ? escape_detail::printable_sequence(text.substr(i)) : 0;
    if (n != 0) {
      for (std::size_t k = 0; k < n; ++k) put(text[i + k]);
      i += n;
      continue;
    }
    put('\\');
    put('x');
    put(digits[byte >> 4]);
    put(digits[byte & 0xF]);
    ++i;
  }
}

// The shown form of `text` as a string, for messages built with std::string.
inline std::string escaped_name(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  escape_name(text, [&shown](char c) { shown.push_back(c); });
  return shown;
}

}  // namespace icv::host

#endif  // ICV_HOST_ESCAPE_NAME_H
