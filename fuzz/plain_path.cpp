// The bulk path of the fuzzers' plain-path module: it converts nothing, so
// every character goes through the per-character dispatch. Only the fuzz
// build links this in place of kernels.cpp; the real module always has its
// bulk path, and this build keeps its exported names.
#include "bulk.h"

namespace icv::bulk {

Progress run_be(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                std::uint32_t, std::uint32_t) noexcept {
  return {0, 0};
}

Progress run_le(const unsigned char*, std::size_t, unsigned char*, std::size_t,
                std::uint32_t, std::uint32_t) noexcept {
  return {0, 0};
}

}  // namespace icv::bulk
