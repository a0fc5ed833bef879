// SPDX-License-Identifier: MIT
// One-call conversion of a whole input and its exact output size, through
// the C++ API (Stream::convert_all, output_size) and the C API
// (icvh_convert_all, icvh_output_size): the output is what one conversion
// call with ample room writes, stops give their error and byte offset,
// the stream starts over before and after, and the sizes cannot overflow.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "icv_host.h"
#include "icv_host_c.h"
#include "icv_test_emulator.h"
#include "whole_input.h"

namespace icv::host {
namespace {

using test::ucs4be;
using test::utf16be_with_mark;

Module real_module() {
  return Module::load_file(test::kRealModuleDir + "/" + test::kModuleFile);
}

// What one conversion call writes with room for any output.
ConvertResult one_call(Stream& s, const std::string& in, std::string& out) {
  s.reset();
  out.assign(12 * in.size() + 64, '\0');
  const ConvertResult r = s.convert(in, out);
  out.resize(r.written);
  s.reset();
  return r;
}

// Text long enough for many scratch buffers of output, with `extra` (an
// escape, an illegal or out-of-range character) every 1000 characters.
std::string long_text(const std::string& extra) {
  std::string in;
  for (int i = 0; i < 40; ++i) {
    in += ucs4be(std::u32string(999, U'\u00e9')) + extra;
  }
  return in + ucs4be(U"\U0001F600end");
}

struct Case {
  const char* what;
  std::string in;
  std::int32_t behaviour;
};

const std::string kSurrogate("\0\0\xD8\0", 4);
const std::string kAbove("\0\x11\0\0", 4);

std::vector<Case> cases() {
  return {
      {"empty", "", 0},
      {"big-endian mark alone", std::string("\0\0\xFE\xFF", 4), 0},
      {"little-endian mark", std::string("\xFF\xFE\0\0\x41\0\0\0", 8), 0},
      {"mixed text", ucs4be(U"A\u00e9\u4e2d\U0001F600z"), 0},
      {"above U+10FFFF, replaced", long_text(kAbove), 0},
      {"above U+10FFFF, escaped", long_text(kAbove), HEX_NONIDENTICAL},
      {"illegal, escaped", long_text(kSurrogate), HEX_ILLEGAL},
      // Twelve times the input: more than the room first tried.
      {"nothing but escapes", [] {
         std::string in;
         for (int i = 0; i < 1000; ++i) in += kSurrogate;
         return in;
       }(), HEX_ILLEGAL},
      {"illegal, skipped", long_text(kSurrogate), DROP_ILLEGAL},
      {"everything dropped", kSurrogate + kAbove, DROP_ILLEGAL | DROP_NONIDENTICAL},
      {"escapes restored", long_text(ucs4be(U"IL--41")), UNHEX_ILLEGAL},
      {"cut-off end, substituted", ucs4be(U"AB") + "\0\0", SUBSTITUTE_BAD_INPUT},
      {"illegal character", long_text(kSurrogate), 0},
      {"cut-off end", long_text("") + "\0\0\0", 0},
  };
}

TEST(WholeInput, CppOutputIsOneCallsOutputWithItsStop) {
  const Module m = real_module();
  for (const Case& c : cases()) {
    Stream s(m, c.behaviour);
    std::string expected;
    const ConvertResult ref = one_call(s, c.in, expected);
    const WholeConversion all = s.convert_all(c.in);
    EXPECT_EQ(all.output, expected) << c.what;
    EXPECT_EQ(all.error, ref.error) << c.what;
    EXPECT_EQ(all.error_offset, ref.error != 0 ? ref.consumed : 0) << c.what;
    EXPECT_EQ(all.nonidentical, ref.nonidentical) << c.what;
    const OutputSize size = s.output_size(c.in);
    EXPECT_EQ(size.bytes, expected.size()) << c.what;
    EXPECT_EQ(size.error, ref.error) << c.what;
    EXPECT_EQ(size.error_offset, all.error_offset) << c.what;
  }
}

TEST(WholeInput, COutputIsOneCallsOutputWithItsStop) {
  for (const Case& c : cases()) {
    icvh_t cd = icvh_open_behaviour("UTF-16", "UCS-4", c.behaviour);
    ASSERT_NE(cd, ICVH_FAILED) << icvh_last_error();
    Stream s(real_module(), c.behaviour);
    std::string expected;
    const ConvertResult ref = one_call(s, c.in, expected);

    char* out = nullptr;
    std::size_t out_len = 99;
    std::size_t stop = 99;
    errno = 0;
    const std::size_t n =
        icvh_convert_all(cd, c.in.data(), c.in.size(), &out, &out_len, &stop);
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(std::string(out, out_len), expected) << c.what;
    std::free(out);
    EXPECT_EQ(n, ref.error != 0 ? ICVH_ICONV_FAILED : ref.nonidentical) << c.what;
    if (ref.error != 0) {
      EXPECT_EQ(errno, ref.error) << c.what;
    }
    EXPECT_EQ(stop, ref.consumed) << c.what;

    std::size_t size = 99;
    stop = 99;
    EXPECT_EQ(icvh_output_size(cd, c.in.data(), c.in.size(), &size, &stop),
              ref.error != 0 ? -1 : 0) << c.what;
    EXPECT_EQ(size, expected.size()) << c.what;
    EXPECT_EQ(stop, ref.consumed) << c.what;
    icvh_close(cd);
  }
}

TEST(WholeInput, StreamStartsOverBeforeAndAfter) {
  Stream s(real_module());
  char out[16];
  // A little-endian stream left half-way: no mark on its next output.
  (void)s.convert(std::string("\xFF\xFE\0\0\x41\0\0\0", 8), out);
  EXPECT_EQ(s.convert_all(ucs4be(U"B")).output, utf16be_with_mark(U"B"));
  const ConvertResult r = s.convert(ucs4be(U"C"), out);
  EXPECT_EQ(std::string(out, r.written), utf16be_with_mark(U"C"));
  EXPECT_EQ(s.output_size(ucs4be(U"D")).bytes, 4u);
  EXPECT_EQ(s.convert_all(ucs4be(U"E")).output, utf16be_with_mark(U"E"));
}

TEST(WholeInput, COnesRefuseBadArguments) {
  // After any failure *out can be freed.
  char* out = reinterpret_cast<char*>(1);
  std::size_t len = 1;
  errno = 0;
  EXPECT_EQ(icvh_convert_all(ICVH_FAILED, "", 0, &out, &len, nullptr),
            ICVH_ICONV_FAILED);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(icvh_output_size(nullptr, "", 0, &len, nullptr), -1);
  EXPECT_EQ(errno, EBADF);
  icvh_t cd = icvh_open("UTF-16", "UCS-4");
  ASSERT_NE(cd, ICVH_FAILED) << icvh_last_error();
  errno = 0;
  EXPECT_EQ(icvh_convert_all(cd, "", 0, nullptr, &len, nullptr), ICVH_ICONV_FAILED);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(icvh_convert_all(cd, nullptr, 4, &out, &len, nullptr), ICVH_ICONV_FAILED);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(icvh_output_size(cd, "", 0, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  // A null input of no bytes is an empty input.
  ASSERT_EQ(icvh_convert_all(cd, nullptr, 0, &out, &len, nullptr), 0u);
  EXPECT_EQ(len, 0u);
  std::free(out);
  icvh_close(cd);
}

// Room that runs out: after `allowed` bytes, or at once.
class LimitedOutput final : public OutputBuffer {
 public:
  explicit LimitedOutput(std::size_t allowed) : allowed_(allowed) {}
  bool allocate(std::size_t size) override {
    if (size > allowed_) return false;
    room_.assign(size == 0 ? 1 : size, '\0');
    return true;
  }
  char* data() noexcept override { return room_.data(); }

 private:
  std::size_t allowed_;
  std::string room_;
};

TEST(WholeInput, SizesPastTheLimitAreEoverflowAndRefusedRoomEnomem) {
  Stream s(real_module(), HEX_ILLEGAL);
  const std::string in = long_text(kSurrogate);
  std::string expected;
  (void)one_call(s, in, expected);
  const std::size_t size = expected.size();

  EXPECT_EQ(measure_whole(s, in, size).error, 0);
  EXPECT_EQ(measure_whole(s, in, size - 1).error, EOVERFLOW);
  LimitedOutput ample(size);
  EXPECT_EQ(convert_whole(s, in, ample, size).error, 0);
  EXPECT_EQ(convert_whole(s, in, ample, size - 1).error, EOVERFLOW);
  LimitedOutput short_room(size - 1);
  EXPECT_EQ(convert_whole(s, in, short_room, size).error, ENOMEM);
  // Without escapes the room is a bound on the input's size, which the
  // limit applies to as well.
  Stream plain(real_module());
  const std::string text = ucs4be(U"abc");
  EXPECT_EQ(convert_whole(plain, text, ample, text.size() + 3).written, 8u);
  EXPECT_EQ(convert_whole(plain, text, ample, 7).error, EOVERFLOW);
  // A failure leaves the stream started over.
  char out[16];
  const ConvertResult r = s.convert(ucs4be(U"A"), out);
  EXPECT_EQ(std::string(out, r.written), utf16be_with_mark(U"A"));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ICV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ICV_TEST_SANITIZED 1
#endif
#endif

// Runs `body` in a child whose address space cannot grow by more than
// 16 MiB; its return value is the child's exit status.
template <typename Body>
int in_small_address_space(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
        (rlim_t{16} << 20);
    const rlimit rl{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(WholeInput, OutputThatCannotBeAllocated) {
#ifdef ICV_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit";
#endif
  if (icv::test::emulated()) {
    GTEST_SKIP() << "under qemu-user the address-space limit is the emulator's, not the program's";
  }
  // 64 MiB of U+0000, whose room (the input's size) the limit refuses.
  const std::string in(std::size_t{64} << 20, '\0');
  icvh_t cd = icvh_open("UTF-16", "UCS-4");
  ASSERT_NE(cd, ICVH_FAILED) << icvh_last_error();
  EXPECT_EQ(in_small_address_space([&] {
              char* out = reinterpret_cast<char*>(1);
              std::size_t len = 1;
              const std::size_t n =
                  icvh_convert_all(cd, in.data(), in.size(), &out, &len, nullptr);
              return n == ICVH_ICONV_FAILED && errno == ENOMEM && out == nullptr &&
                             len == 0
                         ? 0
                         : 1;
            }),
            0);
  icvh_close(cd);
  Stream s(real_module());
  EXPECT_EQ(in_small_address_space([&] {
              try {
                (void)s.convert_all(in);
              } catch (const std::bad_alloc&) {
                return 0;
              }
              return 1;
            }),
            0);
}

}  // namespace
}  // namespace icv::host
