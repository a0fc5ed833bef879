// SPDX-License-Identifier: MIT
// One loaded module driven from many threads at once, each with its own
// streams: every thread must get exactly the single-threaded result.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "icv_host.h"
#include "icv_test_emulator.h"

namespace icv::host {
namespace {

// Random code points become UCS-4 inputs, and their expected UTF-16 bytes are worked out on the
// main thread before any worker starts. Workers then only read those vectors and the module,
// convert their own input repeatedly, and share one atomic mismatch count that is checked after
// the joins.
std::u32string random_text(std::mt19937& rng, std::size_t length) {
  std::uniform_int_distribution<std::uint32_t> pick(0, 0x10FFFF);
  std::u32string text;
  while (text.size() < length) {
    const std::uint32_t c = pick(rng);
    // A rejected draw is repeated, so the text still gets exactly `length` code points; surrogates
    // have no valid UTF-16 encoding of their own.
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) continue;
    text.push_back(static_cast<char32_t>(c));
  }
  return text;
}

TEST(SharedModule, ManyThreadsManyStreams) {
  if (!icv::test::threads_start_here()) GTEST_SKIP() << icv::test::kNoThreadsHere;
  const Module m = Module::load("UCS-4", "UTF-16");
  constexpr int kThreads = 16;
  constexpr int kRounds = 50;
  std::vector<std::string> inputs;
  std::vector<std::string> expected;
  std::mt19937 rng(12345);
  for (int i = 0; i < kThreads; ++i) {
    // Lengths run from 500 to 1055 characters (500 + 37 * 15), so no two threads have equally long
    // inputs.
    const std::u32string text = random_text(rng, 500 + 37 * static_cast<std::size_t>(i));
    inputs.push_back(test::ucs4be(text));
    expected.push_back(test::utf16be_with_mark(text));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it; everything captured by reference must outlive the
    // joins.
    threads.emplace_back([&, t] {
      const std::size_t i = static_cast<std::size_t>(t);
      // Exactly the expected size, leaving no spare room.
      std::vector<char> out(expected[i].size());
      for (int round = 0; round < kRounds; ++round) {
        // Alternate between streams and the one-shot conversion.
        ConvertResult r{};
        if (round % 2 == 0) {
          Stream s(m);
          r = s.convert(inputs[i], out);
        } else {
          r = m.convert_string(inputs[i], out, NUL_IS_DATA);
        }
        if (r.error != 0 || std::string(out.data(), r.written) != expected[i]) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace icv::host
