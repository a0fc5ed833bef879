// SPDX-License-Identifier: MIT
// The read-convert-write loop of one input (see convert_input.h).
#include "convert_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_status.h"
#include "progress_line.h"

namespace icvconv {
namespace {

constexpr std::size_t kUnit = icv::INPUT_UNIT;
constexpr std::size_t kEscapeBytes = icv::HEX_ESCAPE_CHARS * kUnit;
// What is carried between reads: a possible escape and a cut character.
static_assert(CARRY_ROOM >= kEscapeBytes + kUnit);

std::uint32_t char_at(const char* p, bool little_endian) {
  return ucs4_char_at(p, little_endian);
}

bool is_hex_digit(std::uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

// Whether the characters from `p` to the end of the data could still grow
// into an escape that a restore option would turn into a byte.
bool escape_may_start(const char* p, std::size_t left, bool little_endian,
                      std::int32_t behaviour) {
  const bool want_il = (behaviour & icv::UNHEX_ILLEGAL) != 0;
  const bool want_ni = (behaviour & icv::UNHEX_NONIDENTICAL) != 0;
  const std::size_t chars = std::min(left, kEscapeBytes) / kUnit;
  for (const char* tag : {icv::HEX_TAG_ILLEGAL, icv::HEX_TAG_NONIDENTICAL}) {
    if (tag == icv::HEX_TAG_ILLEGAL ? !want_il : !want_ni) continue;
    bool match = true;
    for (std::size_t i = 0; i < chars && match; ++i) {
      const std::uint32_t c = char_at(p + i * kUnit, little_endian);
      match = i < icv::HEX_TAG_CHARS
                  ? c == static_cast<unsigned char>(tag[i])
                  : is_hex_digit(c);
    }
    if (match) return true;
  }
  return false;
}

// How many of the `avail` bytes to hand over before the end of the input:
// whole characters only, and with a restore option no escape cut in two.
std::size_t feed_before_end(const char* data, std::size_t avail,
                            bool little_endian, std::int32_t behaviour) {
  std::size_t feed = avail - avail % kUnit;
  if ((behaviour & (icv::UNHEX_ILLEGAL | icv::UNHEX_NONIDENTICAL)) == 0) {
    return feed;
  }
  // Two escapes cannot both be whole where their bytes overlap (the tags'
  // letters and the hex digits rule it out), so cutting before the earliest
  // possible escape in the last five characters is enough.
  const std::size_t window = kEscapeBytes - kUnit;
  for (std::size_t p = feed > window ? feed - window : 0; p < feed;
       p += kUnit) {
    if (escape_may_start(data + p, avail - p, little_endian, behaviour)) {
      return p;
    }
  }
  return feed;
}

std::size_t low_surrogates(const char* data, std::size_t size,
                           std::uint64_t first_index) {
  std::size_t n = 0;
  for (std::size_t i = first_index % 2; i < size; i += 2) {
    const auto high = static_cast<unsigned char>(data[i]);
    n += (high >= 0xDC && high <= 0xDF) ? 1 : 0;
  }
  return n;
}

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

MaybeFailure convert_input(Converter& c, int fd, const std::string& name,
                           Counts& counts, InputFindings& findings) {
  c.stream->reset();
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat st {};
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ProgressLine progress = start_progress(
      c.progress, name, sized ? static_cast<std::uint64_t>(st.st_size) : 0);

  const bool hex = (c.behaviour & (icv::HEX_ILLEGAL | icv::HEX_NONIDENTICAL)) != 0;
  // Leave room for the mark and a final U+FFFD in the output buffer.
  const std::size_t out_room = c.out.size() - 64;
  std::size_t max_feed =
      hex ? out_room / HEX_ESCAPE_GROWTH : c.in.size() - CARRY_ROOM;
  max_feed -= max_feed % kUnit;

  char* const base = c.in.data() + CARRY_ROOM;  // where every read lands
  char* const out = c.out.data();
  std::size_t pending = 0;    // carried bytes, just in front of `base`
  std::uint64_t consumed = 0;  // bytes of this input the module consumed
  std::uint64_t written = 0;   // bytes of output of this input
  std::uint64_t low = 0;       // low surrogates among them (--stats)
  std::uint64_t nonidentical = 0;
  std::size_t mark_bytes = 0;
  bool order_known = false;
  bool little_endian = false;
  // Skipped and escaped illegal characters are not in the module's count.
  const bool tally_always =
      (c.behaviour & (icv::DROP_ILLEGAL | icv::HEX_ILLEGAL)) != 0;

  for (;;) {
    const ssize_t got = read(fd, base, max_feed - pending);
    if (got < 0) {
      if (errno == EINTR) continue;
      finish_progress(progress);
      return Failure{EXIT_IO, name + ": read error: " + std::strerror(errno)};
    }
    const bool eof = got == 0;
    if (findings.first_bytes.size() < FIRST_BYTES_KEPT) {
      keep_first_bytes(base, static_cast<std::size_t>(got), findings);
    }
    const std::size_t avail = pending + static_cast<std::size_t>(got);
    char* const in = base - pending;  // the carried bytes, then the read
    if (!order_known && consumed == 0 && avail >= kUnit) {
      const std::uint32_t first = char_at(in, false);
      little_endian = first == 0xFFFE0000u;
      mark_bytes = (little_endian || first == 0x0000FEFFu) ? kUnit : 0;
      order_known = true;
    }
    const std::size_t feed =
        eof ? avail : feed_before_end(in, avail, little_endian, c.behaviour);

    char* ip = in;
    std::size_t ileft = feed;
    std::uint64_t counted = 0;  // by the module, in this feed
    while (ileft != 0) {
      char* op = out;
      std::size_t oleft = c.out.size();
      const std::size_t r = c.stream->iconv(&ip, &ileft, &op, &oleft);
      const int error = r == icv::FAIL_COUNT ? errno : 0;
      const auto n = static_cast<std::size_t>(op - out);
      if (c.count_characters) low += low_surrogates(out, n, written);
      written += n;
      if (c.output != nullptr && n != 0) {
        if (auto f = write_output(*c.output, out, n)) {
          finish_progress(progress);
          return f;
        }
      }
      if (error == 0) {
        counted += r;
        break;
      }
      if (error == E2BIG && n != 0) continue;
      finish_progress(progress);
      const std::uint64_t at = consumed + static_cast<std::uint64_t>(ip - in);
      if (error == EILSEQ) {
        return Failure{EXIT_UNCONVERTIBLE,
                       name + ": illegal character " +
                           hex32(char_at(ip, little_endian)) + " at byte " +
                           std::to_string(at)};
      }
      if (error == EINVAL) {
        return Failure{EXIT_UNCONVERTIBLE,
                       name + ": incomplete character at the end: " +
                           std::to_string(ileft) + " trailing byte" +
                           (ileft == 1 ? "" : "s") + " at byte " +
                           std::to_string(at)};
      }
      return Failure{EXIT_UNCONVERTIBLE, name + ": conversion stopped at byte " +
                                             std::to_string(at) + ": " +
                                             std::strerror(error)};
    }
    nonidentical += counted;
    if (counted != 0 || tally_always) {
      const std::size_t mark = consumed == 0 ? std::min(mark_bytes, feed) : 0;
      tally_characters(in + mark, feed - mark, little_endian, findings);
      // Only a cut-off end that became U+FFFD gets this far.
      if (eof) findings.cut_off_bytes = feed % kUnit;
    }
    consumed += feed;
    pending = avail - feed;
    if (pending != 0) std::memmove(base - pending, in + feed, pending);
    update_progress(progress, consumed);
    if (eof) break;
  }
  finish_progress(progress);

  counts.bytes_in += consumed;
  counts.chars_in += (consumed - std::min<std::uint64_t>(consumed, mark_bytes) +
                      kUnit - 1) / kUnit;
  counts.bytes_out += written;
  // Output characters: 16-bit units less the second half of each pair and
  // less the mark.
  const std::uint64_t units = written / 2;
  counts.chars_out += units - std::min(units, low + (written != 0 ? 1 : 0));
  counts.nonidentical += nonidentical;
  return std::nullopt;
}

}  // namespace icvconv
