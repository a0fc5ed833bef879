// SPDX-License-Identifier: MIT
// The conversion call's dispatch of one character: the classification of
// the reader contract, and what the behaviour word makes of each reader
// result (units, escapes, restores, drops, substitutions, counts, errno).
// The general call (ucs4_to_ucs.cpp) runs it for every character it reads,
// and each front (simd/call_front.h) for every character its kernel leaves
// on a running stream, inlined with the kernel there; either way this code
// alone decides errors, options and counts. Everything is inline, in an
// unnamed namespace, since the fronts are built for other instruction sets
// than the rest of the module.
#ifndef ICV_DISPATCH_H
#define ICV_DISPATCH_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icv_module.h"
#include "simd/bulk.h"

// The character reader (ucs4_to_ucs.cpp), which a restore hands to the
// wide restore helper.
int _ucs_getc(std::int32_t little_endian, char* const* cursor, std::ptrdiff_t available,
              std::uint32_t* unit1, std::uint32_t* unit2);

namespace icv {

namespace {

constexpr std::uint32_t OUTPUT_MARK = 0xFEFFu;
constexpr std::size_t UNIT = icv::INPUT_UNIT;
constexpr std::size_t MARK_BYTES = 2;
// Four escapes of six characters, one UTF-16 unit each.
constexpr std::size_t HEX_OUTPUT_BYTES = 4 * icv::HEX_ESCAPE_CHARS * 2;
// A restore looks at the tag and two digits: six whole characters.
constexpr std::size_t ESCAPE_INPUT_BYTES = icv::HEX_ESCAPE_CHARS * UNIT;
constexpr std::size_t TAG_INPUT_BYTES = icv::HEX_TAG_CHARS * UNIT;

// Classifies one value exactly as the reader contract says.
inline int classify(std::uint32_t v, std::uint32_t* unit1,
                    std::uint32_t* unit2) noexcept {
  if (v == 0xFFFEu || v == 0xFFFFu || v > 0x7FFFFFFFu || v - 0xD800u < 0x800u) {
    *unit1 = v;
    *unit2 = 0;
    return icv::READ_ILLEGAL;
  }
  if (v > 0x10FFFFu) {
    *unit1 = REPLACEMENT_CHAR;
    *unit2 = 0;
    return icv::READ_NONIDENTICAL;
  }
  if (v <= 0xFFFFu) {
    *unit1 = v;
    *unit2 = 0;
    return icv::READ_IDENTICAL;
  }
  const std::uint32_t w = v - 0x10000u;
  *unit1 = 0xD800u + (w >> 10);
  *unit2 = 0xDC00u + (w & 0x3FFu);
  return icv::READ_IDENTICAL;
}

// The tag pattern of a hex escape as four UCS-4 characters in the given
// byte order (16 bytes), built from the tag's text.
struct TagPattern {
  unsigned char bytes[TAG_INPUT_BYTES];
};

constexpr TagPattern make_pattern(const char* tag, bool little_endian) {
  TagPattern p{};
  for (std::size_t i = 0; i < icv::HEX_TAG_CHARS; ++i) {
    p.bytes[i * UNIT + (little_endian ? 0 : 3)] =
        static_cast<unsigned char>(tag[i]);
  }
  return p;
}

// [tag][byte order]: tag 0 "IL--", tag 1 "NI--".
constexpr TagPattern TAG_PATTERNS[2][2] = {
    {make_pattern(icv::HEX_TAG_ILLEGAL, false),
     make_pattern(icv::HEX_TAG_ILLEGAL, true)},
    {make_pattern(icv::HEX_TAG_NONIDENTICAL, false),
     make_pattern(icv::HEX_TAG_NONIDENTICAL, true)},
};

// The working values of one conversion call. Every exit goes through
// finish(), which writes the four positions back for the caller.
struct Call {
  ConversionState* state;
  unsigned char* in;
  unsigned char* in_end;
  unsigned char* out;
  unsigned char* out_end;
  std::int32_t behaviour;
  std::size_t count;

  std::size_t in_left() const noexcept {
    return static_cast<std::size_t>(in_end - in);
  }
  std::size_t out_left() const noexcept {
    return static_cast<std::size_t>(out_end - out);
  }
  bool has(std::int32_t bit) const noexcept { return (behaviour & bit) != 0; }

  std::size_t mark_room() const noexcept {
    return state->bom_written ? 0 : MARK_BYTES;
  }

  // Writes FE FF if this stream has written nothing yet. Room is checked by
  // the caller together with what follows.
  void put_mark() noexcept {
    if (!state->bom_written) {
      icv::bulk::store_unit(out, OUTPUT_MARK);
      out += MARK_BYTES;
      state->bom_written = 1;
    }
  }

  // Writes one unit or a surrogate pair, the mark first if needed.
  // False (E2BIG) when it does not fit; nothing is written then.
  bool put_units(std::uint32_t unit1, std::uint32_t unit2) noexcept {
    const std::size_t need = (unit2 != 0 ? 4 : 2) + mark_room();
    if (out_left() < need) {
      errno = E2BIG;
      return false;
    }
    put_mark();
    icv::bulk::store_unit(out, unit1);
    out += 2;
    if (unit2 != 0) {
      icv::bulk::store_unit(out, unit2);
      out += 2;
    }
    return true;
  }

  // Writes the four hex escapes of the character under the input cursor,
  // one per input byte in stored order.
  bool put_escapes(const char* tag) noexcept {
    if (out_left() < HEX_OUTPUT_BYTES + mark_room()) {
      errno = E2BIG;
      return false;
    }
    put_mark();
    for (std::size_t b = 0; b < UNIT; ++b) {
      const unsigned byte = in[b];
      for (std::size_t t = 0; t < icv::HEX_TAG_CHARS; ++t) {
        icv::bulk::store_unit(out, static_cast<unsigned char>(tag[t]));
        out += 2;
      }
      icv::bulk::store_unit(out, static_cast<unsigned char>(icv::HEX_DIGITS[byte >> 4]));
      icv::bulk::store_unit(out + 2, static_cast<unsigned char>(icv::HEX_DIGITS[byte & 0xFu]));
      out += 4;
    }
    return true;
  }

  std::size_t finish(char** inbuf, std::size_t* inbytesleft, char** outbuf,
                     std::size_t* outbytesleft, std::size_t result) noexcept {
    *inbuf = reinterpret_cast<char*>(in);
    *inbytesleft = in_left();
    *outbuf = reinterpret_cast<char*>(out);
    *outbytesleft = out_left();
    return result;
  }
};

// The working values of a call from the caller's four positions.
inline Call start_call(ConversionState* state, char** inbuf, const std::size_t* inbytesleft,
                       char** outbuf, const std::size_t* outbytesleft) noexcept {
  Call c{};
  c.state = state;
  c.in = reinterpret_cast<unsigned char*>(*inbuf);
  c.in_end = c.in + *inbytesleft;
  c.out = reinterpret_cast<unsigned char*>(*outbuf);
  c.out_end = c.out + *outbytesleft;
  c.behaviour = state->behaviour;
  return c;
}

enum class Step { next, stop };

// The restore attempt for a character that may begin a hex escape.
// Returns true when it has handled the character (a byte restored, or a
// stop with errno set in *stop); false when the character is to be written
// normally. Inline in the dispatch, so that the call's record need not be
// kept in memory for it.
template <bool LittleEndian>
[[gnu::always_inline]] inline bool try_restore(Call& c, std::size_t tag, Step* step) noexcept;

// What dispatch() below makes of an illegal character that one unit would
// hold (a surrogate, U+FFFE or U+FFFF), from the same tests in the same
// order as its READ_ILLEGAL case: a front lets its kernel drop or replace
// such characters where this says so, and stops its kernel at them
// otherwise, so that the call's options are still decided here.
inline bulk::IllegalUnits illegal_units(std::int32_t behaviour) noexcept {
  if ((behaviour & icv::DROP_ILLEGAL) != 0) return bulk::IllegalUnits::drop;
  if ((behaviour & icv::HEX_ILLEGAL) != 0) return bulk::IllegalUnits::stop;
  if ((behaviour & icv::SUBSTITUTE_BAD_INPUT) != 0) return bulk::IllegalUnits::replace;
  return bulk::IllegalUnits::stop;
}

// Dispatch of one character whose reader result is known; inline in each
// of its few callers, so that the call's positions stay in registers.
template <bool LittleEndian>
[[gnu::always_inline]] inline Step dispatch(Call& c, int result, std::uint32_t unit1,
              std::uint32_t unit2) noexcept {
  switch (result) {
    case icv::READ_INCOMPLETE:
      if (c.has(icv::SUBSTITUTE_BAD_INPUT)) {
        if (!c.put_units(REPLACEMENT_CHAR, 0)) return Step::stop;
        c.in = c.in_end;
        ++c.count;
        return Step::next;
      }
      errno = EINVAL;
      return Step::stop;
    case icv::READ_ILLEGAL:
      if (c.has(icv::DROP_ILLEGAL)) {
        c.in += UNIT;
        return Step::next;
      }
      if (c.has(icv::HEX_ILLEGAL)) {
        if (!c.put_escapes(icv::HEX_TAG_ILLEGAL)) return Step::stop;
        c.in += UNIT;
        return Step::next;
      }
      if (c.has(icv::SUBSTITUTE_BAD_INPUT)) {
        if (!c.put_units(REPLACEMENT_CHAR, 0)) return Step::stop;
        c.in += UNIT;
        ++c.count;
        return Step::next;
      }
      errno = EILSEQ;
      return Step::stop;
    case icv::READ_NONIDENTICAL:
      if (c.has(icv::DROP_NONIDENTICAL)) {
        ++c.count;
        c.in += UNIT;
        return Step::next;
      }
      if (c.has(icv::HEX_NONIDENTICAL)) {
        if (!c.put_escapes(icv::HEX_TAG_NONIDENTICAL)) return Step::stop;
      } else if (!c.put_units(REPLACEMENT_CHAR, 0)) {
        return Step::stop;
      }
      // Counted like a dropped one; a stopped call returns no count, so
      // counting after the room test changes nothing.
      ++c.count;
      c.in += UNIT;
      return Step::next;
    default: {
      std::size_t tag = 2;
      if (unit1 == 'I' && unit2 == 0 && c.has(icv::UNHEX_ILLEGAL)) {
        tag = 0;
      } else if (unit1 == 'N' && unit2 == 0 && c.has(icv::UNHEX_NONIDENTICAL)) {
        tag = 1;
      }
      if (tag != 2) {
        Step step = Step::next;
        if (try_restore<LittleEndian>(c, tag, &step)) return step;
      }
      if (!c.put_units(unit1, unit2)) return Step::stop;
      c.in += UNIT;
      return Step::next;
    }
  }
}

template <bool LittleEndian>
inline bool try_restore(Call& c, std::size_t tag, Step* step) noexcept {
  if (c.in_left() < ESCAPE_INPUT_BYTES ||
      std::memcmp(c.in, TAG_PATTERNS[tag][LittleEndian ? 1 : 0].bytes,
                  TAG_INPUT_BYTES) != 0) {
    return false;
  }
  if (c.out_left() < 1 + c.mark_room()) {
    errno = E2BIG;
    *step = Step::stop;
    return true;
  }
  c.put_mark();
  char* in = reinterpret_cast<char*>(c.in);
  char* out = reinterpret_cast<char*>(c.out);
  const std::int32_t r =
      _icv_ucs_restore_hex(_ucs_getc, &in, c.in_left(), &out, c.out_left(),
                           icv::INPUT_UNIT, LittleEndian ? 1 : 0);
  if (r == icv::RESTORE_DONE) {
    c.in = reinterpret_cast<unsigned char*>(in);
    c.out = reinterpret_cast<unsigned char*>(out);
    *step = Step::next;
    return true;
  }
  if (r == icv::RESTORE_ERROR) {
    *step = Step::stop;
    return true;
  }
  return false;  // no escape: the tag character is written normally
}

// Reads and dispatches the one character under the cursor, or the
// incomplete one at the input's end; false when the call stops there.
template <bool LittleEndian>
[[gnu::always_inline]] inline bool take_one(Call& c) noexcept {
  std::uint32_t unit1 = 0;
  std::uint32_t unit2 = 0;
  int result;
  if (c.in_left() < UNIT) {
    result = icv::READ_INCOMPLETE;
  } else {
    result = classify(icv::bulk::load_char<LittleEndian>(c.in), &unit1, &unit2);
  }
  return dispatch<LittleEndian>(c, result, unit1, unit2) != Step::stop;
}

}  // namespace

}  // namespace icv

#endif  // ICV_DISPATCH_H
