// SPDX-License-Identifier: MIT
// The scalar restore kernel (see restore.h).
#include "bulk.h"
#include "restore.h"

namespace icv::bulk {

namespace {

// Input bytes searched before the scalar kernel converts them, so that the
// second look at them finds them in the nearest cache.
constexpr std::size_t WINDOW = 4096;

template <bool LittleEndian>
Progress restore_scalar(const unsigned char* in, std::size_t in_len,
                        unsigned char* out, std::size_t out_len,
                        unsigned tags) noexcept {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < in_len / 4 * 4 &&
         restore_window<&scalar<LittleEndian>, &find_tag_scalar<LittleEndian>>(
             in, in_len, out, out_len, WINDOW, tags, &i, &o)) {
  }
  return {i, o};
}

}  // namespace

Progress restore_scalar_be(const unsigned char* in, std::size_t in_len,
                           unsigned char* out, std::size_t out_len,
                           unsigned tags) noexcept {
  return restore_scalar<false>(in, in_len, out, out_len, tags);
}

Progress restore_scalar_le(const unsigned char* in, std::size_t in_len,
                           unsigned char* out, std::size_t out_len,
                           unsigned tags) noexcept {
  return restore_scalar<true>(in, in_len, out, out_len, tags);
}

}  // namespace icv::bulk
