// SPDX-License-Identifier: MIT
// No kernel writes a byte past the output it reports, not even one that it
// puts back unchanged: the room offered runs on into a read-only page, and
// the text ends (input end, a character that is not plain, a stop value)
// while its output still lies in the writable bytes before that page. A
// store that reaches into the page faults; the fault is caught and reported
// as a failure of the case instead of ending the test program.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kernel_test_support.h"

namespace icv::test {
namespace {

sigjmp_buf fault_jump;

void on_fault(int) { siglongjmp(fault_jump, 1); }

// Two pages, the second read-only: `writable(n)` is the address n bytes
// before the read-only page.
class GuardedRoom {
 public:
  GuardedRoom() {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    if (base_ != nullptr) ::mprotect(base_ + page_, page_, PROT_READ);
  }
  ~GuardedRoom() {
    if (base_ != nullptr) ::munmap(base_, 2 * page_);
  }
  GuardedRoom(const GuardedRoom&) = delete;
  GuardedRoom& operator=(const GuardedRoom&) = delete;

  bool ok() const { return base_ != nullptr; }
  unsigned char* writable(std::size_t n) const { return base_ + page_ - n; }
  std::size_t page() const { return page_; }

 private:
  unsigned char* base_ = nullptr;
  std::size_t page_ = 0;
};

class ExactStoreTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    kernel_ = bulk::kernel_info(GetParam());
    if (!kernel_.supported()) {
      GTEST_SKIP() << kernel_.name << " is not supported by this CPU";
    }
    ASSERT_TRUE(room_.ok());
    struct sigaction sa {};
    sa.sa_handler = on_fault;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGSEGV, &sa, &old_segv_), 0);
    ASSERT_EQ(::sigaction(SIGBUS, &sa, &old_bus_), 0);
  }

  void TearDown() override {
    if (kernel_.supported()) {
      ::sigaction(SIGSEGV, &old_segv_, nullptr);
      ::sigaction(SIGBUS, &old_bus_, nullptr);
    }
  }

  // Converts `in` with the reference into room of `writable` bytes; then
  // with the kernel into those bytes followed by the read-only page, its
  // input cut where the reference stopped and followed by `after` (another
  // character, or nothing). The kernel must report what the reference did,
  // leave the rest of the writable bytes as they were and not fault.
  void check(const std::vector<std::uint32_t>& chars, std::size_t writable,
             const std::vector<std::uint32_t>& after, bool le, std::uint32_t stop,
             const std::string& what) {
    const bulk::KernelInfo ref = bulk::kernel_info(0);
    const Bytes all = encode(chars, le);
    const KernelRun want = run_kernel(le ? ref.le : ref.be, all, all.size(), 0,
                                      writable, stop, bulk::NO_STOP);
    Bytes in(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(want.progress.in_bytes));
    const Bytes tail = encode(after, le);
    in.insert(in.end(), tail.begin(), tail.end());
    const Bytes ref_in(in);
    const KernelRun ref_run = run_kernel(le ? ref.le : ref.be, ref_in, ref_in.size(), 0,
                                         writable + room_.page(), stop, bulk::NO_STOP);

    unsigned char* out = room_.writable(writable);
    for (std::size_t k = 0; k < writable; ++k) out[k] = static_cast<unsigned char>(0x5A ^ k);
    const std::string where = what + (le ? " LE" : " BE") + " writable " +
                              std::to_string(writable) + " chars " +
                              std::to_string(in.size() / 4);
    bulk::Progress got{0, 0};
    if (sigsetjmp(fault_jump, 1) == 0) {
      got = (le ? kernel_.le : kernel_.be)(in.data(), in.size(), out,
                                           writable + room_.page(), stop, bulk::NO_STOP);
    } else {
      FAIL() << "store into the read-only page: " << where;
    }
    ASSERT_LE(ref_run.progress.out_bytes, writable) << where;
    ASSERT_EQ(got.in_bytes, ref_run.progress.in_bytes) << where;
    ASSERT_EQ(got.out_bytes, ref_run.progress.out_bytes) << where;
    for (std::size_t k = 0; k < writable; ++k) {
      const unsigned char expect = k < got.out_bytes ? ref_run.out[k]
                                                     : static_cast<unsigned char>(0x5A ^ k);
      ASSERT_EQ(out[k], expect) << where << " byte " << k;
    }
  }

  bulk::KernelInfo kernel_{};
  GuardedRoom room_;
  struct sigaction old_segv_ {};
  struct sigaction old_bus_ {};
};

// Plain runs of single units, of pairs and of both mixed, ending at every
// writable size up to past two of the widest blocks, at the end of the
// input or in front of a character the kernel must leave: a surrogate, a
// value above U+10FFFF, a stop value.
TEST_P(ExactStoreTest, NothingWrittenPastTheReportedOutput) {
  const std::uint32_t fillers[][3] = {
      {'a', 'b', 'c'}, {0x4E00, 0xFFFD, 0xE000}, {0x10000, 0x10FFFF, 0x1F600}, {'a', 0x1F600, 0xD7FF}};
  const std::vector<std::uint32_t> afters[] = {{}, {0xD800}, {0x110000}, {'I'}, {0xFFFE, 'a'}};
  for (const auto& filler : fillers) {
    std::vector<std::uint32_t> chars(200);
    for (std::size_t k = 0; k < chars.size(); ++k) chars[k] = filler[k % 3];
    for (std::size_t writable = 0; writable <= 300; ++writable) {
      for (const auto& after : afters) {
        for (const bool le : {false, true}) {
          char what[48];
          std::snprintf(what, sizeof what, "filler %X after %zu", filler[0], after.size());
          check(chars, writable, after, le, after.size() == 1 && after[0] == 'I' ? 'I' : bulk::NO_STOP,
                what);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ExactStoreTest, ::testing::Range<std::size_t>(1, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

}  // namespace
}  // namespace icv::test
