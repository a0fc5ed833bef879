// SPDX-License-Identifier: MIT
// No kernel writes a byte past the output it reports, not even one that it
// puts back unchanged: the room offered runs on into a read-only page, and
// the text ends (input end, a character that is not plain, a stop value, an
// escape a restore kernel leaves) while its output still lies in the
// writable bytes before that page. A store that reaches into the page
// faults; the fault is caught and reported as a failure of the case
// instead of ending the test program. Both the plain kernels and the
// restore kernels built on them are checked. Nor does a kernel read past
// the input's last whole character: input that ends just before a page
// that cannot be read converts as the reference converts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "kernel_test_support.h"
#include "simd/restore.h"
#include "icv_test_emulator.h"

namespace icv::test {
namespace {

class ExactStoreTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    kernel_ = bulk::kernel_info(GetParam());
    if (!kernel_.supported()) {
      GTEST_SKIP() << kernel_.name << " is not supported by this CPU";
    }
    ASSERT_TRUE(room_.ok());
    ASSERT_TRUE(faults_.ok());
  }

  // A kernel or its reference on (in, in_len, out, out_len).
  using Run = std::function<bulk::Progress(const unsigned char*, std::size_t,
                                           unsigned char*, std::size_t)>;

  // Converts `chars` with `ref` into room of `writable` bytes; then with
  // `kernel` into those bytes followed by the read-only page, its input cut
  // where the reference stopped and followed by `after` (more characters,
  // or nothing). The kernel must report what the reference does on that
  // input, leave the rest of the writable bytes as they were and not fault.
  void check(const Run& ref, const Run& kernel, const std::vector<std::uint32_t>& chars,
             std::size_t writable, const std::vector<std::uint32_t>& after, bool le,
             const std::string& what) {
    const Bytes all = encode(chars, le);
    Bytes scratch(writable);
    const bulk::Progress first = ref(all.data(), all.size(), scratch.data(), writable);
    Bytes in(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first.in_bytes));
    const Bytes tail = encode(after, le);
    in.insert(in.end(), tail.begin(), tail.end());
    Bytes want(writable + room_.page());
    const bulk::Progress expect = ref(in.data(), in.size(), want.data(), want.size());

    unsigned char* out = room_.writable(writable);
    for (std::size_t k = 0; k < writable; ++k) out[k] = static_cast<unsigned char>(0x5A ^ k);
    const std::string where = std::string(kernel_.name) + " " + what + (le ? " LE" : " BE") +
                              " writable " + std::to_string(writable) + " chars " +
                              std::to_string(in.size() / 4);
    bulk::Progress got{0, 0};
    if (sigsetjmp(fault_jump, 1) == 0) {
      got = kernel(in.data(), in.size(), out, writable + room_.page());
    } else {
      FAIL() << "store into the read-only page: " << where;
    }
    ASSERT_LE(expect.out_bytes, writable) << where;
    ASSERT_EQ(got.in_bytes, expect.in_bytes) << where;
    ASSERT_EQ(got.out_bytes, expect.out_bytes) << where;
    for (std::size_t k = 0; k < writable; ++k) {
      const unsigned char keep = k < got.out_bytes ? want[k] : static_cast<unsigned char>(0x5A ^ k);
      ASSERT_EQ(out[k], keep) << where << " byte " << k;
    }
  }

  // Runs `fn` with `stop`; false when it faults.
  static bool run_guarded(bulk::kernel_fn fn, const unsigned char* in, std::size_t in_len,
                          unsigned char* out, std::size_t out_len, std::uint32_t stop,
                          bulk::Progress* p) {
    if (sigsetjmp(fault_jump, 1) != 0) return false;
    *p = fn(in, in_len, out, out_len, stop, bulk::NO_STOP);
    return true;
  }

  // Every filler, every writable size up to past two of the widest blocks
  // and every ending in `afters`, both byte orders.
  template <typename MakeRuns>
  void check_all(const std::vector<std::vector<std::uint32_t>>& afters, MakeRuns make_runs) {
    const std::uint32_t fillers[][3] = {
        {'a', 'b', 'c'}, {0x4E00, 0xFFFD, 0xE000}, {0x10000, 0x10FFFF, 0x1F600}, {'a', 0x1F600, 0xD7FF}};
    for (const auto& filler : fillers) {
      std::vector<std::uint32_t> chars(200);
      for (std::size_t k = 0; k < chars.size(); ++k) chars[k] = filler[k % 3];
      for (std::size_t writable = 0; writable <= 300; ++writable) {
        for (std::size_t e = 0; e < afters.size(); ++e) {
          for (const bool le : {false, true}) {
            const auto [ref, kernel] = make_runs(le, e);
            char what[48];
            std::snprintf(what, sizeof what, "filler %X ending %zu", filler[0], e);
            check(ref, kernel, chars, writable, afters[e], le, what);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }

  bulk::KernelInfo kernel_{};
  GuardedRoom room_;
  FaultCatcher faults_;
};

// Plain runs of single units, of pairs and of both mixed, ending at every
// writable size at the end of the input or in front of a character the
// kernel must leave: a surrogate, a value above U+10FFFF, a stop value.
TEST_P(ExactStoreTest, NothingWrittenPastTheReportedOutput) {
  const std::vector<std::vector<std::uint32_t>> afters = {{}, {0xD800}, {0x110000}, {'I'}, {0xFFFE, 'a'}};
  const bulk::KernelInfo ref = bulk::kernel_info(0);
  check_all(afters, [&](bool le, std::size_t e) {
    const std::uint32_t stop = e == 3 ? std::uint32_t{'I'} : bulk::NO_STOP;
    const auto bind = [stop](bulk::kernel_fn fn) {
      return Run([fn, stop](const unsigned char* in, std::size_t in_len, unsigned char* out,
                            std::size_t out_len) { return fn(in, in_len, out, out_len, stop, bulk::NO_STOP); });
    };
    return std::pair{bind(le ? ref.le : ref.be), bind(le ? kernel_.le : kernel_.be)};
  });
}

// The restore kernels, whose text ends the same ways or at an escape they
// leave to the dispatch.
TEST_P(ExactStoreTest, RestoreKernelsWriteNothingPastTheReportedOutput) {
  const std::vector<std::vector<std::uint32_t>> afters = {
      {}, {0xD800}, {'I', 'L', '-', '-', '4', 'A'}, {'N', 'I', '-', '-', '0', '0', 'a'}};
  const bulk::RestoreInfo restore = bulk::restore_info(GetParam());
  static constexpr unsigned TAGS = bulk::TAG_IL | bulk::TAG_NI;
  check_all(afters, [&](bool le, std::size_t) {
    const auto reference = [le](const unsigned char* in, std::size_t in_len, unsigned char* out,
                                std::size_t out_len) {
      return le ? bulk::restore_reference<true>(in, in_len, out, out_len, TAGS)
                : bulk::restore_reference<false>(in, in_len, out, out_len, TAGS);
    };
    const bulk::restore_fn fn = le ? restore.le : restore.be;
    const auto kernel = [fn](const unsigned char* in, std::size_t in_len, unsigned char* out,
                             std::size_t out_len) { return fn(in, in_len, out, out_len, TAGS); };
    return std::pair{Run(reference), Run(kernel)};
  });
}

// Input of every length up to past two of the widest blocks, with 0 to 3
// bytes of a last, partial character, ending right before a page that
// cannot be read, into room that stops the text at every size from none
// to all of it.
TEST_P(ExactStoreTest, NothingReadPastTheInput) {
  // qemu-user's VPMASKMOVD reads the lanes its mask leaves out, and so
  // faults on the guard page after the input, which no CPU does.
  if (icv::test::emulated() && std::string(kernel_.name) == "avx2") {
    GTEST_SKIP() << "the emulator's masked loads read past the mask (qemu-user)";
  }
  GuardedRoom input(PROT_NONE);
  ASSERT_TRUE(input.ok());
  const bulk::KernelInfo ref = bulk::kernel_info(0);
  const std::uint32_t fillers[][3] = {
      {'a', 'b', 'c'}, {0x4E00, 0xFFFD, 0xE000}, {0x10000, 0x10FFFF, 0x1F600}, {'a', 0x1F600, 0xD7FF}};
  const std::uint32_t stops[] = {bulk::NO_STOP, 'c'};
  for (const auto& filler : fillers) {
    for (std::size_t n = 0; n <= 40; ++n) {
      std::vector<std::uint32_t> chars(n);
      for (std::size_t k = 0; k < n; ++k) chars[k] = filler[k % 3];
      for (const bool le : {false, true}) {
        const Bytes whole = encode(chars, le);
        for (std::size_t partial = 0; partial < 4; ++partial) {
          const std::size_t in_len = whole.size() + partial;
          unsigned char* in = input.writable(in_len);
          std::copy(whole.begin(), whole.end(), in);
          for (std::size_t k = 0; k < partial; ++k) in[whole.size() + k] = 0;
          for (const std::uint32_t stop : stops) {
            for (std::size_t room = 0; room <= 4 * n; room += 1 + room / 8) {
              const bulk::kernel_fn want_fn = le ? ref.le : ref.be;
              const bulk::kernel_fn got_fn = le ? kernel_.le : kernel_.be;
              Bytes want(room + 1);
              Bytes got(room + 1);
              const bulk::Progress expect = want_fn(in, in_len, want.data(), room, stop, bulk::NO_STOP);
              const std::string where = std::string(kernel_.name) + (le ? " LE" : " BE") + " filler " +
                                        std::to_string(filler[0]) + " chars " + std::to_string(n) +
                                        " partial " + std::to_string(partial) + " room " +
                                        std::to_string(room) + " stop " + std::to_string(stop);
              bulk::Progress p{0, 0};
              ASSERT_TRUE(run_guarded(got_fn, in, in_len, got.data(), room, stop, &p))
                  << "read past the input: " << where;
              ASSERT_EQ(p.in_bytes, expect.in_bytes) << where;
              ASSERT_EQ(p.out_bytes, expect.out_bytes) << where;
              ASSERT_EQ(got, want) << where;
            }
          }
        }
      }
    }
  }
}

// An architecture with the scalar kernel alone has no vector kernel to
// compare with it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExactStoreTest);
INSTANTIATE_TEST_SUITE_P(Kernels, ExactStoreTest, ::testing::Range<std::size_t>(1, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

}  // namespace
}  // namespace icv::test
