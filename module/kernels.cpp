// Chooses the bulk kernel. For now only the scalar reference exists.
#include "bulk.h"

namespace icv::bulk {

Progress run(bool little_endian, const unsigned char* in, std::size_t in_len,
             unsigned char* out, std::size_t out_len, std::uint32_t stop_a,
             std::uint32_t stop_b) noexcept {
  return little_endian ? scalar<true>(in, in_len, out, out_len, stop_a, stop_b)
                       : scalar<false>(in, in_len, out, out_len, stop_a, stop_b);
}

}  // namespace icv::bulk
