// SPDX-License-Identifier: MIT
// Converting one input of icvconv as its own stream, in bounded memory.
//
// The input is read into a fixed buffer and handed to the module in whole
// characters only: the 1 to 3 bytes of a character cut by the end of a
// read are carried to the front of the buffer and completed by the next
// read, so the module sees an incomplete character only at the true end of
// the input (where it is an error, unless --illegal replace turns it into
// U+FFFD). With a restore option a possible hex escape cut by the end of a
// read is carried over the same way, since the module restores only an
// escape that it sees whole. The output buffer is sized so that one call's
// output always fits (so the module's count is never lost to E2BIG); E2BIG
// is still handled by flushing and calling again.
#ifndef ICV_TOOLS_CONVERT_INPUT_H
#define ICV_TOOLS_CONVERT_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "failure.h"
#include "icv_host.h"
#include "input_findings.h"
#include "output_target.h"

namespace icvconv {

inline constexpr std::size_t INPUT_BUFFER_BYTES = 256 * 1024;
// Reads always land on a page boundary: copying from the page cache into a
// misaligned buffer runs several times slower on common x86 CPUs. Carried
// bytes (at most a cut character and a possible escape) are moved into the
// room just in front of where the next read lands.
inline constexpr std::size_t PAGE_BYTES = 4096;
inline constexpr std::size_t CARRY_ROOM = PAGE_BYTES;
// Room for the output of a whole input buffer: at most one byte out per
// byte in (a surrogate pair for four bytes), plus the mark and a U+FFFD for
// a cut-off character at the end.
inline constexpr std::size_t OUTPUT_BUFFER_BYTES = INPUT_BUFFER_BYTES + 64;
// Hex escapes grow a character's four bytes to 48; with them on, less
// input is handed over per call so that the output still fits.
inline constexpr std::size_t HEX_ESCAPE_GROWTH = 12;

// A page-aligned buffer of fixed size.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size)
      : size_(size),
        data_(static_cast<char*>(std::aligned_alloc(
            PAGE_BYTES, (size + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }

 private:
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::size_t size_;
  std::unique_ptr<char, Free> data_;
};

struct Counts {
  std::uint64_t bytes_in = 0;
  std::uint64_t chars_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t chars_out = 0;
  std::uint64_t nonidentical = 0;
};

struct Converter {
  icv::host::Stream* stream;
  std::int32_t behaviour;
  OutputTarget* output;  // null with --check
  bool count_characters;  // --stats
  bool progress;
  PageBuffer in = PageBuffer(CARRY_ROOM + INPUT_BUFFER_BYTES);
  PageBuffer out = PageBuffer(OUTPUT_BUFFER_BYTES);
};

// Converts everything readable from `fd`, naming the input `name` in
// messages, adds to `counts` and notes in `findings` what did not convert
// as itself. The stream is reset first.
MaybeFailure convert_input(Converter& c, int fd, const std::string& name,
                           Counts& counts, InputFindings& findings);

}  // namespace icvconv

#endif  // ICV_TOOLS_CONVERT_INPUT_H
