// SPDX-License-Identifier: MIT
// Descriptors over time and across threads: a million open-convert-close
// cycles must not grow the process, and many threads, each with its own
// descriptor, convert at the same time.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "bridge_support.h"
#include "icv_test_emulator.h"

namespace icv::gconv_test {
namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Opens, converts eight bytes and closes, without a reset; true when the
// output was right.
bool cycle() {
  iconv_t cd = open_bridge();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[] = {0, 0, 0, 0x41, 0, 1, static_cast<char>(0xF6), 0};
  char out[16];
  char* ip = in;
  char* op = out;
  std::size_t il = sizeof in;
  std::size_t ol = sizeof out;
  const bool ok = iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0 &&
                  ol == sizeof out - 8 &&
                  static_cast<unsigned char>(out[0]) == 0xFE;
  iconv_close(cd);
  return ok;
}

TEST(DescriptorLifetime, AMillionCyclesKeepPeakMemoryFlat) {
  // Under the sanitizers the peak says nothing about us (ASan holds freed
  // memory back on purpose, TSan keeps records of every dlopen, and each
  // step init makes one); their leak check covers the cycles instead.
  const long cycles = SANITIZED ? 20'000 : 1'000'000;
  // Growth allowed over the warmed-up peak; a leak of even one small
  // allocation per descriptor would pass 30 MiB over a million cycles.
  constexpr long BOUND_KIB = 4 * 1024;

  ASSERT_TRUE(cycle());  // loads glibc's configuration, the bridge, the module
  const long before = peak_kib();
  long failures = 0;
  for (long i = 0; i < cycles; ++i) failures += cycle() ? 0 : 1;
  const long after = peak_kib();
  std::printf("%ld open-convert-close cycles: peak RSS %ld KiB before, %ld KiB after\n",
              cycles, before, after);
  EXPECT_EQ(failures, 0);
  if (!SANITIZED) {
    EXPECT_LT(after - before, BOUND_KIB);
  }
}

TEST(DescriptorLifetime, ThreadsWithTheirOwnDescriptors) {
  if (!icv::test::threads_start_here()) GTEST_SKIP() << icv::test::kNoThreadsHere;
  constexpr int THREADS = 16;
  constexpr int ROUNDS = 20;
  const Bytes input = mixed_text(20'000);
  const Bytes expected = module_reference(input).output;
  ASSERT_FALSE(expected.empty());

  // Held for the whole test, so that the step stays initialised while the
  // threads open and close theirs; what init and end do is ordered by
  // glibc's own lock, which a thread checker cannot see.
  iconv_t keep = open_bridge();
  ASSERT_NE(keep, reinterpret_cast<iconv_t>(-1));

  int failures[THREADS] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        iconv_t cd = iconv_open(TO, FROM);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
          ++failures[t];
          continue;
        }
        // Odd-sized chunks of input and output, differing per thread, so
        // that the threads' calls interleave at many different points.
        Bytes in = input;
        Bytes out(expected.size());
        char* ip = reinterpret_cast<char*>(in.data());
        char* op = reinterpret_cast<char*>(out.data());
        std::size_t il = in.size();
        std::size_t room_left = out.size();
        const std::size_t step = 997 + 64 * static_cast<std::size_t>(t);
        while (il > 0) {
          std::size_t ol = std::min(step, room_left);
          const std::size_t given = ol;
          const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
          room_left -= given - ol;
          if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;
        }
        if (il != 0 || room_left != 0 || out != expected) ++failures[t];
        iconv_close(cd);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  iconv_close(keep);
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace icv::gconv_test
