// SPDX-License-Identifier: MIT
// A cross-check against a converter that no one here wrote: for valid text
// without characters above U+10FFFF, icvconv's output is FE FF followed by
// what glibc's iconv makes of the same text, without its mark, from
// UTF-32BE to UTF-16BE.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "run_icvconv.h"

namespace icv::test {
namespace {

const char kIconv[] = "/usr/bin/iconv";

std::string glibc_iconv(const std::string& input) {
  TempDir io;
  write_file(io / "in", input);
  const int in = open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The host's own iconv, whatever the target: a reference that does not
  // depend on the build.
  const pid_t pid = spawn_command({kIconv, "-f", "UTF-32BE", "-t", "UTF-16BE"}, in, out, err);
  close(in);
  close(out);
  close(err);
  EXPECT_EQ(wait_for(pid).status, 0);
  return read_file(io / "out");
}

// Random scalar values from every plane, weighted towards the smaller
// ones, never a surrogate, U+FFFE or U+FFFF, and not U+FEFF first (it
// would be taken as a mark).
std::string random_text(std::mt19937& rng, std::size_t chars) {
  std::uniform_int_distribution<int> range(0, 3);
  const std::uint32_t top[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  std::string out;
  for (std::size_t i = 0; i < chars;) {
    const std::uint32_t c = std::uniform_int_distribution<std::uint32_t>(
        0, top[range(rng)])(rng);
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) continue;
    if (i == 0 && c == 0xFEFF) continue;
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
    ++i;
  }
  return out;
}

TEST(CrossCheck, AgreesWithGlibcIconv) {
  if (access(kIconv, X_OK) != 0) GTEST_SKIP() << "no " << kIconv;
  std::mt19937 rng(20261220);
  for (std::size_t chars : {1u, 17u, 4096u, 200000u}) {
    const std::string text = random_text(rng, chars);
    const std::string expected = "\xFE\xFF" + glibc_iconv(text);
    ASSERT_GT(expected.size(), 2u);
    RunResult r = run_icvconv({}, text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << chars << " characters";
    // The same text behind a big-endian mark.
    r = run_icvconv({}, std::string("\0\0\xFE\xFF", 4) + text);
    EXPECT_TRUE(r.out == expected) << chars << " characters after a mark";
  }
}

}  // namespace
}  // namespace icv::test
