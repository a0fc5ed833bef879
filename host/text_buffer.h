// SPDX-License-Identifier: MIT
// A message writer over a caller's fixed char array: appends, truncates
// silently at the end and always keeps a terminating NUL. Hand-written
// because the lookup and loading code must not allocate or throw, which
// rules out std::string and stream formatting there.
#ifndef ICV_HOST_TEXT_BUFFER_H
#define ICV_HOST_TEXT_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "escape_name.h"

namespace icv::host {

struct TextBuffer {
  char* data;
  std::size_t capacity;  // bytes of `data`, terminating NUL included
  std::size_t length = 0;
  bool truncated = false;

  TextBuffer(char* buffer, std::size_t size) noexcept
      : data(buffer), capacity(size) {
    if (capacity != 0) data[0] = '\0';
  }

  std::string_view view() const noexcept { return {data, length}; }

  void append(std::string_view text) noexcept {
    for (char c : text) put(c);
  }

  // A name from outside, shown safely (see escape_name.h).
  void append_escaped(std::string_view text) noexcept {
    escape_name(text, [this](char c) noexcept { put(c); });
  }

  void append_number(std::int64_t value) noexcept {
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    auto magnitude = negative ? ~static_cast<std::uint64_t>(value) + 1
                              : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) put('-');
    while (n != 0) put(digits[--n]);
  }

 private:
  void put(char c) noexcept {
    if (length + 1 >= capacity) {
      truncated = true;
      return;
    }
    data[length++] = c;
    data[length] = '\0';
  }
};

}  // namespace icv::host

#endif  // ICV_HOST_TEXT_BUFFER_H
