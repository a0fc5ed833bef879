// SPDX-License-Identifier: MIT
// The C++ API: streams over a loaded module, resuming after E2BIG and
// EINVAL, reset, the behaviour word, one-shot conversion and module
// lifetime.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "host_test_support.h"
#include "icv_host.h"
#include "module_lookup.h"

namespace icv::host {
namespace {

using test::ucs4be;
using test::utf16be_with_mark;

// U+1F600 needs a surrogate pair, so the five characters are 20 bytes of UCS-4 and 14 bytes of
// UTF-16: 2 for the mark, 4 for the pair and 2 for each of the others.
const std::u32string kText = U"A\u00e9\u4e2d\U0001F600z";

Module real_module() {
  return Module::load_file(test::kRealModuleDir + "/" + test::kModuleFile);
}

// Feeds `in` in pieces of `in_step` bytes through `out_step` bytes of
// room, as a file-reading host does: unconsumed bytes are carried over.
std::string convert_in_pieces(Stream& s, const std::string& in,
                              std::size_t in_step, std::size_t out_step) {
  std::string out;
  std::string pending;
  std::size_t next = 0;
  char room[64];
  while (next < in.size() || !pending.empty()) {
    // Becomes 0 once the input is used up; the loop then goes on with what is still pending.
    const std::size_t take = std::min(in_step, in.size() - next);
    pending += in.substr(next, take);
    next += take;
    const ConvertResult r =
        s.convert(pending, std::span<char>(room, out_step));
    out.append(room, r.written);
    pending.erase(0, r.consumed);
    const bool stuck = r.consumed == 0 && r.written == 0;
    // No progress is normal while a character is still arriving: with one-byte pieces the first
    // three calls cannot complete one. It ends the loop only when no more input can come, which
    // also prevents an endless loop.
    if (stuck && next == in.size()) break;  // incomplete at end, or no room
    // E2BIG and EINVAL mean that room or input ran short, and the next round supplies it; other
    // errors would recur on the same bytes.
    if (r.error != 0 && r.error != E2BIG && r.error != EINVAL) break;
  }
  return out;
}

TEST(Stream, ResumesAfterShortRoomAndSplitCharacters) {
  const Module m = real_module();
  const std::string in = ucs4be(kText);
  const std::string expected = utf16be_with_mark(kText);
  for (std::size_t in_step : {1u, 3u, 5u, 64u}) {
    // Four bytes is the least that works here, since a surrogate pair has to fit into one call's
    // room.
    for (std::size_t out_step : {4u, 5u, 64u}) {
      Stream s(m);
      EXPECT_EQ(convert_in_pieces(s, in, in_step, out_step), expected)
          << in_step << "/" << out_step;
    }
  }
}

TEST(Stream, ReportsWhereAnIllegalCharacterStops) {
  Stream s(real_module());
  // The length is given because the bytes contain NULs; they encode the lone surrogate U+D800.
  const std::string in = ucs4be(U"AB") + std::string("\0\0\xD8\0", 4);
  char out[32];
  const ConvertResult r = s.convert(in, out);
  EXPECT_EQ(r.error, EILSEQ);
  EXPECT_EQ(r.consumed, 8u);
  // The mark and two characters, 2 + 2 * 2. The counts stop just before the illegal character.
  EXPECT_EQ(r.written, 6u);
}

TEST(Stream, ResetStartsANewStreamWithItsOwnMark) {
  Stream s(real_module());
  char out[32];
  // A little-endian first stream, then a big-endian one after the reset.
  const std::string le("\xFF\xFE\0\0\x41\0\0\0", 8);
  ConvertResult r = s.convert(le, out);
  EXPECT_EQ(std::string(out, r.written), utf16be_with_mark(U"A"));
  // The next input has no mark and is big-endian, so the reset must clear both the detected byte
  // order and the note that the output mark was written.
  s.reset();
  r = s.convert(ucs4be(U"B"), out);
  EXPECT_EQ(std::string(out, r.written), utf16be_with_mark(U"B"));
}

TEST(Stream, BehaviourWordThroughControlRequests) {
  Stream s(real_module(), DROP_ILLEGAL);
  EXPECT_EQ(s.behaviour(), DROP_ILLEGAL);
  s.set_behaviour(HEX_ILLEGAL);
  EXPECT_EQ(s.behaviour(), HEX_ILLEGAL);
  char out[64];
  const ConvertResult r = s.convert(std::string("\0\0\xD8\0", 4), out);
  EXPECT_EQ(r.error, 0);
  // Each of the four input bytes becomes six characters of two bytes, so 2 + 4 * 6 * 2 = 50.
  EXPECT_EQ(r.written, 50u);  // the mark and four six-character escapes

  try {
    s.set_behaviour(GATED_MODE);
    ADD_FAILURE() << "GATED_MODE accepted";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTSUP);
  }
  // A refused word leaves the previous one in force.
  EXPECT_EQ(s.behaviour(), HEX_ILLEGAL);

  std::int32_t arg = 0;
  EXPECT_EQ(s.control(CTL_PROBE, arg), 0);
  EXPECT_EQ(arg, 1);
  // control() returns the error number, whereas set_behaviour() throws it.
  EXPECT_EQ(s.control(CTL_LAST + 1, arg), EINVAL);
}

TEST(Stream, CountsNonIdenticalCharacters) {
  Stream s(real_module());
  char out[32];
  // 0x110000 is the first value past U+10FFFF. By default it is counted as a non-identical
  // conversion, not reported as an error.
  const ConvertResult r = s.convert(ucs4be(U"A") + std::string("\0\x11\0\0", 4), out);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.nonidentical, 1u);
}

TEST(Module, OneShotConversionStopsAtNulUnlessItIsData) {
  const Module m = real_module();
  const std::string in = ucs4be(std::u32string(U"A") + U'\0' + U"B");
  char out[32];
  ConvertResult r = m.convert_string(in, out, 0);
  EXPECT_EQ(r.error, 0);
  // The NUL itself is not consumed: 4 bytes are the A alone, while with NUL_IS_DATA all 12 are
  // taken.
  EXPECT_EQ(r.consumed, 4u);
  EXPECT_EQ(std::string(out, r.written), utf16be_with_mark(U"A"));
  r = m.convert_string(in, out, NUL_IS_DATA);
  EXPECT_EQ(r.consumed, 12u);
  EXPECT_EQ(std::string(out, r.written),
            utf16be_with_mark(std::u32string(U"A") + U'\0' + U"B"));
}

TEST(Module, LoadFailuresThrowTheLookupMessage) {
  test::ScopedEnv env(MODULE_PATH_VARIABLE, "");
  try {
    Module::load("UCS-4", "NO-SUCH-TARGET");
    ADD_FAILURE() << "loaded";
  } catch (const ModuleError& e) {
    EXPECT_NE(std::string(e.what()).find("UCS-4-BIG-ENDIAN+NO-SUCH-TARGET.so"),
              std::string::npos);
  }
  const std::string fake =
      test::kFakeDir + "/wrong_version/" + test::kModuleFile;
  EXPECT_THROW(Module::load_file(fake), ModuleError);
}

TEST(Module, StreamsKeepTheirModuleLoaded) {
  std::optional<Stream> s;
  {
    // The module object ends with this block, so the stream must itself keep the library loaded
    // for the conversion below.
    const Module m = Module::load("ucs-4", "utf-16");
    s.emplace(m);
  }
  char out[16];
  const ConvertResult r = s->convert(ucs4be(U"A"), out);
  EXPECT_EQ(std::string(out, r.written), utf16be_with_mark(U"A"));
  Stream moved = std::move(*s);
  // Destroys the moved-from stream, which must not close the state now held by the new one.
  s.reset();
  // Two bytes, without a mark: the move carries over the state in which the mark was already
  // written.
  EXPECT_EQ(moved.convert(ucs4be(U"B"), out).written, 2u);
}

}  // namespace
}  // namespace icv::host
