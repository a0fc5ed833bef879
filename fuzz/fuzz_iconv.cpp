// SPDX-License-Identifier: MIT
// Fuzz target: the conversion call driven as a caller drives it.
//
// Input layout: a behaviour word (4 bytes, little-endian), one byte whose
// low five bits give the number of (chunk, room) pairs that follow and whose
// top bit picks the byte order of the round-trip stream, the pairs, then the
// UCS-4 input bytes.
//
// Each call gets an exact-size heap copy of its input window and an
// exact-size output block, so that any access outside them is caught by the
// sanitizer; the checks below catch what stays inside them but is still
// wrong: positions that do not add up, writes past the reported output,
// output that depends on how the input was split, and valid text that does
// not come back out.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "icv_module.h"

namespace {

using icv::fuzz::Block;
using icv::fuzz::require;
using Bytes = std::vector<std::uint8_t>;
using Plan = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

constexpr std::uint8_t CANARY = 0xA5;
// Room in which any one character fits: 48 bytes of escapes and the mark.
constexpr std::size_t ROOM_FOR_ANY = 64;
constexpr std::int32_t RESTORE_BITS = icv::UNHEX_ILLEGAL | icv::UNHEX_NONIDENTICAL;

struct Run {
  Bytes out;
  int status = 0;  // 0, or the errno of the call that ended the run
  std::size_t consumed = 0;
  std::size_t count = 0;
  std::size_t failed_calls = 0;
};

// One conversion call on a window of the input, with every position check.
// Returns the call's result; appends its output to run.out.
std::size_t call_once(icv::ConversionState* s, const Bytes& input,
                      std::size_t pos, std::size_t end, std::size_t room,
                      Run& run, int* err, std::size_t* consumed_out,
                      std::size_t* written_out) {
  Block window(input.data() + pos, end - pos);
  Block out(room);
  std::memset(out.data, CANARY, room);
  char* ip = window.chars();
  std::size_t il = window.size;
  char* op = out.chars();
  std::size_t ol = room;
  errno = 0;
  const std::size_t result = _icv_iconv(s, &ip, &il, &op, &ol);
  *err = errno;

  require(ip >= window.chars() && ip <= window.chars() + window.size,
          "input cursor outside the window");
  const auto consumed = static_cast<std::size_t>(ip - window.chars());
  require(consumed + il == window.size, "consumed + left != given");
  require(op >= out.chars() && op <= out.chars() + room,
          "output cursor outside the room");
  const auto written = static_cast<std::size_t>(op - out.chars());
  require(written + ol == room, "written + left != room");
  for (std::size_t i = written; i < room; ++i) {
    require(out.data[i] == CANARY, "byte written past the reported output");
  }
  run.out.insert(run.out.end(), out.data, out.data + written);
  *consumed_out = consumed;
  *written_out = written;
  return result;
}

// Feeds the input in chunks with the room of the plan, resuming after E2BIG
// and EINVAL as a caller does. With `aligned`, chunks end on character
// boundaries (a substituting stream turns a split character into U+FFFD,
// so only such splits are invisible to it).
// With `whole_input` only the room follows the plan: the whole input is
// given to every call.
Run run_split(icv::ConversionState* s, const Bytes& input, const Plan& plan,
              bool aligned, bool whole_input = false) {
  Run run;
  const std::size_t total = input.size();
  std::size_t step = 0;
  auto chunk = [&](bool force_some) {
    std::size_t c = plan.empty() || whole_input ? total : plan[step % plan.size()].first;
    if (aligned) c &= ~std::size_t{3};
    if (c == 0 && force_some) c = aligned ? 4 : 1;
    return c;
  };
  auto room_of_plan = [&] {
    return plan.empty() ? 12 * total + 2 : std::size_t{plan[step % plan.size()].second};
  };

  std::size_t pos = 0;
  std::size_t end = std::min(total, chunk(false));
  bool grow = false;
  const std::size_t call_limit = 16 * total + 4 * plan.size() + 64;
  for (std::size_t calls = 0;; ++calls) {
    require(calls < call_limit, "caller loop makes no progress");
    std::size_t room = room_of_plan();
    if (grow && room < ROOM_FOR_ANY) room = ROOM_FOR_ANY;
    int err = 0;
    std::size_t consumed = 0;
    std::size_t written = 0;
    const std::size_t result =
        call_once(s, input, pos, end, room, run, &err, &consumed, &written);
    const bool empty_window = pos == end;
    pos += consumed;
    ++step;
    if (result != icv::FAIL_COUNT) {
      require(pos == end, "success without consuming the window");
      run.count += result;
      if (end == total) break;
      end = std::min(total, end + chunk(empty_window));
      grow = false;
      continue;
    }
    ++run.failed_calls;
    if (err == E2BIG) {
      grow = consumed == 0 && written == 0;
      require(!(grow && room >= ROOM_FOR_ANY), "E2BIG with room for any character");
      continue;
    }
    if (err == EINVAL) {
      require(end - pos >= 1 && end - pos <= 3, "EINVAL on a whole character");
      if (end == total) {
        run.status = EINVAL;
        break;
      }
      end = std::min(total, end + chunk(true));
      grow = false;
      continue;
    }
    require(err == EILSEQ, "failure with an unexpected errno");
    require(end - pos >= 4, "EILSEQ on an incomplete character");
    run.status = EILSEQ;
    break;
  }
  run.consumed = pos;
  return run;
}

void reset(icv::ConversionState* s) {
  require(_icv_iconv(s, nullptr, nullptr, nullptr, nullptr) == 0, "reset failed");
}

std::vector<std::uint32_t> decode_utf16be(const Bytes& out) {
  require(out.size() % 2 == 0, "odd output length of valid text");
  std::vector<std::uint32_t> chars;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    const std::uint32_t u = std::uint32_t{out[i]} << 8 | out[i + 1];
    if (u >= 0xD800 && u < 0xDC00) {
      require(i + 3 < out.size(), "high surrogate at the end");
      const std::uint32_t low = std::uint32_t{out[i + 2]} << 8 | out[i + 3];
      require(low >= 0xDC00 && low < 0xE000, "high surrogate without low");
      chars.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else {
      require(u < 0xDC00 || u >= 0xE000, "lone low surrogate");
      chars.push_back(u);
    }
  }
  return chars;
}

// Valid characters made from the fuzzer's bytes, in the stream's byte
// order, with the little-endian mark in front for a little-endian stream.
Bytes valid_stream(const Bytes& data, bool little_endian,
                   std::vector<std::uint32_t>* chars) {
  Bytes in;
  if (little_endian) in = {0xFF, 0xFE, 0x00, 0x00};
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    std::uint32_t v = icv::fuzz::load_be(data.data() + i) % 0x110000u;
    if ((v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF) v &= 0xFF;
    chars->push_back(v);
    for (int b = 0; b < 4; ++b) {
      const int shift = little_endian ? 8 * b : 24 - 8 * b;
      in.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  // A big-endian stream's leading U+FEFF is its mark, not text.
  if (!little_endian && !chars->empty() && chars->front() == 0xFEFF) {
    chars->erase(chars->begin());
  }
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icv::fuzz::Reader r{data, size};
  const auto behaviour = static_cast<std::int32_t>(r.word());
  const std::uint8_t plan_byte = r.byte();
  Plan plan;
  for (int i = 0; i < (plan_byte & 0x1F); ++i) {
    const std::uint8_t c = r.byte();
    plan.emplace_back(c, r.byte());
  }
  const Bytes input = r.rest();
  const bool substituting = (behaviour & icv::SUBSTITUTE_BAD_INPUT) != 0;

  icv::ConversionState* s = _icv_open_attr(behaviour, nullptr);
  require(s != icv::open_failed(), "open failed");

  // The whole input in one call with ample room: the reference.
  const Run whole = run_split(s, input, {}, false);
  require(whole.failed_calls == (whole.status != 0 ? 1u : 0u),
          "ample room still failed with E2BIG");
  reset(s);

  // A restore looks at six whole characters, so an escape cut between two
  // calls' input is not restored; with a restore option on, only the room
  // is split.
  const bool restoring = (behaviour & RESTORE_BITS) != 0;
  const Run split = run_split(s, input, plan, substituting, restoring);
  require(split.status == whole.status, "splitting changed the outcome");
  require(split.consumed == whole.consumed, "splitting changed the stop");
  require(split.out == whole.out, "splitting changed the output");
  if (split.failed_calls == 0 && whole.status == 0) {
    require(split.count == whole.count, "splitting changed the count");
  }
  reset(s);

  // Valid text through the same stream, with the behaviour word changed by
  // a control request: it must decode back to the characters it came from.
  std::int32_t word = behaviour & ~(RESTORE_BITS | icv::GATED_MODE);
  require(_icv_iconvctl(s, icv::CTL_SET_BEHAVIOUR, &word) == 0, "set behaviour failed");
  std::vector<std::uint32_t> chars;
  const Bytes text = valid_stream(input, (plan_byte & 0x80) != 0, &chars);
  const Run round = run_split(s, text, plan, substituting);
  require(round.status == 0, "valid text failed to convert");
  require(round.count == 0, "valid text counted as non-identical");
  if (chars.empty()) {
    require(round.out.empty(), "output without any character");
  } else {
    require(round.out.size() >= 2 && round.out[0] == 0xFE && round.out[1] == 0xFF,
            "output does not start with FE FF");
    const Bytes body(round.out.begin() + 2, round.out.end());
    require(decode_utf16be(body) == chars, "valid text did not decode back");
  }
  _icv_close(s);
  return 0;
}
