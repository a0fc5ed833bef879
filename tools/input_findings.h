// SPDX-License-Identifier: MIT
// What icvconv tells about an input once it has converted it, as warnings
// (warning.h): how many characters were replaced, skipped or escaped, by
// default or by option, and, when the input does not look like UCS-4 at
// all, what it more likely is, with the iconv command that turns that into
// UCS-4. A file that converted as itself gets no word.
//
// The conversion loop tallies only the parts of the input where the module
// counted something, or where an option leaves illegal characters out of
// its count (skip and hex), so a clean file costs no second look; the
// guess at an encoding reads the first bytes of the input alone.
#ifndef ICV_TOOLS_INPUT_FINDINGS_H
#define ICV_TOOLS_INPUT_FINDINGS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace icvconv {

// The character at `p`, in the input's byte order.
inline std::uint32_t ucs4_char_at(const char* p, bool little_endian) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return little_endian
             ? (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                std::uint32_t{b[1]} << 8 | b[0])
             : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                std::uint32_t{b[2]} << 8 | b[3]);
}

struct InputFindings {
  std::uint64_t illegal = 0;  // surrogates, U+FFFE, U+FFFF, above 0x7FFFFFFF
  std::uint64_t above = 0;    // above U+10FFFF
  std::size_t cut_off_bytes = 0;  // of a last character turned into U+FFFD
  std::string first_bytes;    // the start of the input, for the guess
};

// The first bytes kept for the guess.
inline constexpr std::size_t FIRST_BYTES_KEPT = 4096;

// Tallies the whole characters of `data` that do not convert as
// themselves.
void tally_characters(const char* data, std::size_t size, bool little_endian,
                      InputFindings& findings);

// Keeps what is still missing of the input's first bytes.
void keep_first_bytes(const char* data, std::size_t size,
                      InputFindings& findings);

// Warns about the input called `name` (already escaped) as converted with
// `behaviour`: the counts, unless the conversion `stopped`, and the guess
// at its encoding when something did not convert as itself.
void warn_about_input(const std::string& name, const InputFindings& findings,
                      std::int32_t behaviour, bool stopped);

}  // namespace icvconv

#endif  // ICV_TOOLS_INPUT_FINDINGS_H
