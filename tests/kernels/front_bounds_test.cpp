// SPDX-License-Identifier: MIT
// Each kernel's conversion call, through the module's entry point as a
// host makes it on a running stream, with its room ending at a read-only
// page and its input right before a page that cannot be read: the fronts
// take short calls in ways of their own (a whole call of up to sixteen
// characters in one masked step, longer ones up to 512 bytes sixteen
// characters a step), so every length up to past those, with 0 to 3 bytes
// of a cut last character, every kind of ending and room from none to all
// the call needs, with restore options off and on. The call must give the
// scalar module's result, errno, positions and bytes, leave the rest of
// its room as it was and touch neither page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kernel_test_support.h"
#include "icv_test_emulator.h"

namespace icv::test {
namespace {

struct Result {
  std::size_t value = 0;
  int error = 0;
  std::size_t in_used = 0;
  std::size_t out_used = 0;
  bool operator==(const Result&) const = default;
};

// A stream of `m` that has read the byte-order mark and one space, so
// that the next call is one of a running stream.
ConversionState* running_stream(const Loaded& m, std::int32_t behaviour, bool le) {
  ConversionState* st = m.open_attr(behaviour, nullptr);
  Bytes start = encode({0xFEFF, ' '}, le);
  unsigned char out[8];
  char* ip = reinterpret_cast<char*>(start.data());
  char* op = reinterpret_cast<char*>(out);
  std::size_t il = start.size();
  std::size_t ol = sizeof out;
  m.iconv(st, &ip, &il, &op, &ol);
  return st;
}

Result convert(const Loaded& m, ConversionState* st, const unsigned char* in,
               std::size_t in_len, unsigned char* out, std::size_t room) {
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
  char* op = reinterpret_cast<char*>(out);
  std::size_t il = in_len;
  std::size_t ol = room;
  errno = 0;
  Result r;
  r.value = m.iconv(st, &ip, &il, &op, &ol);
  r.error = r.value == FAIL_COUNT ? errno : 0;
  r.in_used = in_len - il;
  r.out_used = room - ol;
  return r;
}

class FrontBoundsTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    kernel_ = bulk::kernel_info(GetParam());
    if (!kernel_.supported()) GTEST_SKIP() << kernel_.name << " is not supported by this CPU";
    ASSERT_TRUE(room_.ok());
    ASSERT_TRUE(input_.ok());
    ASSERT_TRUE(faults_.ok());
  }

  // The call under test on the guarded pages; false when it faults.
  bool guarded_convert(const Loaded& m, ConversionState* st, std::size_t in_len,
                       std::size_t room, Result* r) {
    if (sigsetjmp(fault_jump, 1) != 0) return false;
    *r = convert(m, st, input_.writable(in_len), in_len, room_.writable(room), room);
    return true;
  }

  bulk::KernelInfo kernel_{};
  GuardedRoom room_;
  GuardedRoom input_{PROT_NONE};
  FaultCatcher faults_;
};

TEST_P(FrontBoundsTest, ShortCallsStayInTheirBuffers) {
  // qemu-user's VPMASKMOVD reads the lanes its mask leaves out, and so
  // faults on the guard page after the input, which no CPU does.
  if (icv::test::emulated() && std::string(kernel_.name) == "avx2") {
    GTEST_SKIP() << "the emulator's masked loads read past the mask (qemu-user)";
  }
  const Loaded reference = load_with_kernel("scalar");
  const Loaded m = load_with_kernel(kernel_.name);
  ASSERT_NE(reference.iconv, nullptr) << ::dlerror();
  ASSERT_NE(m.iconv, nullptr) << ::dlerror();
  const std::uint32_t fillers[][3] = {
      {'a', 'b', 'c'}, {0x4E00, 0xFFFD, 0xE000}, {'a', 0x1F600, 0xD7FF}, {'I', '-', 'L'}};
  // Nothing more, an illegal value, a pair, a pair of dashes, a value
  // above U+10FFFF.
  const std::vector<std::vector<std::uint32_t>> endings = {
      {}, {0xD800}, {0x10000}, {'-', '-'}, {0x110000}};
  const std::int32_t behaviours[] = {0, UNHEX_ILLEGAL | UNHEX_NONIDENTICAL};
  for (const auto& filler : fillers) {
    for (std::size_t n = 0; n <= 40; ++n) {
      for (const auto& ending : endings) {
        std::vector<std::uint32_t> chars(n);
        for (std::size_t k = 0; k < n; ++k) chars[k] = filler[k % 3];
        chars.insert(chars.end(), ending.begin(), ending.end());
        for (const bool le : {false, true}) {
          const Bytes whole = encode(chars, le);
          for (std::size_t partial = 0; partial < 4; ++partial) {
            Bytes in = whole;
            in.resize(whole.size() + partial, 0);
            std::copy(in.begin(), in.end(), input_.writable(in.size()));
            for (const std::int32_t behaviour : behaviours) {
              for (std::size_t room = 0; room <= 4 * chars.size() + 2; room += 1 + room / 8) {
                const std::string where =
                    std::string(kernel_.name) + (le ? " LE" : " BE") + " filler " +
                    std::to_string(filler[0]) + " chars " + std::to_string(n) + " ending " +
                    std::to_string(ending.empty() ? 0 : ending[0]) + " partial " +
                    std::to_string(partial) + " behaviour " + std::to_string(behaviour) +
                    " room " + std::to_string(room);
                Bytes want(room + 1);
                ConversionState* ref_st = running_stream(reference, behaviour, le);
                const Result expect = convert(reference, ref_st, in.data(), in.size(),
                                              want.data(), room);
                reference.close(ref_st);
                unsigned char* out = room_.writable(room);
                for (std::size_t k = 0; k < room; ++k) out[k] = static_cast<unsigned char>(0x5A ^ k);
                ConversionState* st = running_stream(m, behaviour, le);
                Result got;
                ASSERT_TRUE(guarded_convert(m, st, in.size(), room, &got))
                    << "read past the input or wrote past the room: " << where;
                m.close(st);
                ASSERT_EQ(got, expect) << where;
                for (std::size_t k = 0; k < room; ++k) {
                  const unsigned char keep =
                      k < got.out_used ? want[k] : static_cast<unsigned char>(0x5A ^ k);
                  ASSERT_EQ(out[k], keep) << where << " byte " << k;
                }
              }
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FrontBoundsTest,
                         ::testing::Range<std::size_t>(0, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

}  // namespace
}  // namespace icv::test
