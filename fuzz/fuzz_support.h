// SPDX-License-Identifier: MIT
// Small pieces shared by the fuzz targets: a check that aborts with a
// message (libFuzzer then keeps the input as a crash), exact-size heap
// copies so that AddressSanitizer sees any access past the bytes handed to
// the module, and reading of the fuzzer's bytes as a little header.
#ifndef ICV_FUZZ_SUPPORT_H
#define ICV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace icv::fuzz {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A heap block of exactly `size` bytes (never a null pointer, even for 0
// bytes, since a null input pointer means a reset to the module).
struct Block {
  unsigned char* data;
  std::size_t size;

  explicit Block(std::size_t n) : data(static_cast<unsigned char*>(std::malloc(n))), size(n) {
    require(data != nullptr, "allocation");
  }
  Block(const unsigned char* from, std::size_t n) : Block(n) {
    if (n != 0) std::memcpy(data, from, n);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { std::free(data); }

  char* chars() const { return reinterpret_cast<char*>(data); }
};

// Takes bytes from the front of the fuzzer's input; reads past the end
// give zeros, so every input is usable.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{byte()} << (8 * i);
    return w;
  }
  std::vector<std::uint8_t> take(std::size_t n) {
    if (n > size) n = size;
    std::vector<std::uint8_t> v(data, data + n);
    data += n;
    size -= n;
    return v;
  }
  std::vector<std::uint8_t> rest() { return take(size); }
};

inline std::uint32_t load_be(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace icv::fuzz

#endif  // ICV_FUZZ_SUPPORT_H
