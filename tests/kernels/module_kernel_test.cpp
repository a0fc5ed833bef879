// SPDX-License-Identifier: MIT
// The whole module with each kernel forced, against the module with the
// scalar kernel forced: the same calls with every behaviour word, random
// input and output splits, both byte orders and hex escapes in the text
// must give the same results, errno values, positions and bytes. The
// kernel is chosen when the module is loaded, so each kernel gets its own
// copy of the shared object, loaded with ICV_KERNEL set to its name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "icv_module.h"
#include "kernel_test_support.h"

namespace icv::test {
namespace {

const Loaded& reference() {
  static const Loaded m = load_with_kernel("scalar");
  return m;
}

// Everything a caller can see of a sequence of calls.
struct Trace {
  std::vector<std::size_t> results;  // result, errno, in used, out used per call
  Bytes output;
  bool operator==(const Trace&) const = default;
};

// Feeds `input` through one stream in pieces chosen by `seed`: random input
// and room per call, skipping a character after EILSEQ as a host does.
Trace drive(const Loaded& m, std::int32_t behaviour, const Bytes& input,
            unsigned seed) {
  Rng rng(seed);
  Trace t;
  ConversionState* state = m.open_attr(behaviour, nullptr);
  std::size_t pos = 0;
  for (std::size_t step = 0; step < input.size() + 64 && pos < input.size(); ++step) {
    const std::size_t left = input.size() - pos;
    const std::size_t chunk = std::min(left, rng() % 2 ? left : std::size_t{rng() % 300u});
    const std::size_t room = rng() % 4 == 0 ? rng() % 10 : rng() % 900;
    Bytes in(input.begin() + static_cast<std::ptrdiff_t>(pos),
             input.begin() + static_cast<std::ptrdiff_t>(pos + chunk));
    Bytes out(room);
    char* ip = reinterpret_cast<char*>(in.data());
    char* op = reinterpret_cast<char*>(out.data());
    std::size_t il = chunk;
    std::size_t ol = room;
    errno = 0;
    const std::size_t r = m.iconv(state, &ip, &il, &op, &ol);
    const int e = errno;
    const std::size_t used = chunk - il;
    t.results.insert(t.results.end(), {r, r == FAIL_COUNT ? static_cast<std::size_t>(e) : 0,
                                       used, room - ol});
    t.output.insert(t.output.end(), out.begin(),
                    out.begin() + static_cast<std::ptrdiff_t>(room - ol));
    pos += used;
    if (r == FAIL_COUNT && e == EILSEQ) pos += 4;
    if (r == FAIL_COUNT && e == EINVAL && chunk == left) break;
  }
  m.close(state);
  return t;
}

// Text with long plain runs, pairs, escapes of both tags (well formed and
// not), a few illegal and non-identical values, an optional input mark and
// sometimes a cut last character.
Bytes make_input(Rng& rng, bool* little_endian) {
  std::vector<std::uint32_t> chars;
  const unsigned mark = rng() % 3;
  *little_endian = mark == 2;
  const std::size_t n = rng() % 600;
  const std::uint32_t specials[] = {0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0x110000,
                                    0x7FFFFFFF, 0x80000000, 0xFEFF, 0xFFFD, 0x10FFFF};
  while (chars.size() < n) {
    const unsigned kind = rng() % 100;
    if (kind < 3) {
      chars.push_back(specials[rng() % std::size(specials)]);
    } else if (kind < 6) {
      const char* tag = rng() % 2 ? "IL--" : "NI--";
      for (const char* p = tag; *p; ++p) chars.push_back(static_cast<unsigned char>(*p));
      const char* digits = "0123456789ABCDEFafgZ";
      chars.push_back(static_cast<unsigned char>(digits[rng() % 20]));
      chars.push_back(static_cast<unsigned char>(digits[rng() % 20]));
    } else if (kind < 15) {
      chars.push_back(0x10000u + rng() % 0x100000u);
    } else if (kind < 25) {
      chars.push_back(rng() % 2 ? 'I' : 'N');
    } else if (kind < 35) {
      // A run with an illegal single unit now and then, which a kernel
      // that drops or replaces them takes in its steps.
      const std::size_t run = rng() % 200;
      for (std::size_t k = 0; k < run; ++k) {
        chars.push_back(rng() % 20 == 0 ? (rng() % 2 ? 0xD800u + rng() % 0x800u : 0xFFFEu)
                                        : 0x4E00u + rng() % 0x5Fu);
      }
    } else {
      const std::size_t run = rng() % 80;
      const std::uint32_t base = rng() % 2 ? 0x20u : 0x4E00u;
      for (std::size_t k = 0; k < run; ++k) chars.push_back(base + rng() % 0x5Fu);
    }
  }
  Bytes mark_bytes;
  if (mark == 1) mark_bytes = {0x00, 0x00, 0xFE, 0xFF};
  if (mark == 2) mark_bytes = {0xFF, 0xFE, 0x00, 0x00};
  Bytes in = encode(chars, *little_endian);
  in.insert(in.begin(), mark_bytes.begin(), mark_bytes.end());
  if (!in.empty() && rng() % 5 == 0) in.resize(in.size() - 1 - rng() % 3);
  return in;
}

class ModuleKernelTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ModuleKernelTest, SameCallsSameResultsAsScalar) {
  const bulk::KernelInfo k = bulk::kernel_info(GetParam());
  if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
  ASSERT_NE(reference().handle, nullptr) << ::dlerror();
  const Loaded m = load_with_kernel(k.name);
  ASSERT_NE(m.handle, nullptr) << ::dlerror();
  ASSERT_NE(m.iconv, nullptr);
  const std::int32_t behaviours[] = {
      0,
      DROP_ILLEGAL,
      HEX_ILLEGAL,
      SUBSTITUTE_BAD_INPUT,
      UNHEX_ILLEGAL,
      UNHEX_NONIDENTICAL | DROP_NONIDENTICAL,
      HEX_ILLEGAL | HEX_NONIDENTICAL | UNHEX_ILLEGAL | UNHEX_NONIDENTICAL,
      DROP_ILLEGAL | SUBSTITUTE_BAD_INPUT | UNHEX_ILLEGAL | NUL_IS_DATA,
      HEX_ILLEGAL | SUBSTITUTE_BAD_INPUT,
      DROP_ILLEGAL | HEX_ILLEGAL | SUBSTITUTE_BAD_INPUT};
  Rng rng(99);
  for (std::size_t round = 0; round < 400; ++round) {
    bool le = false;
    const Bytes input = make_input(rng, &le);
    const std::int32_t behaviour = behaviours[round % std::size(behaviours)];
    const unsigned seed = static_cast<unsigned>(rng());
    const Trace want = drive(reference(), behaviour, input, seed);
    const Trace got = drive(m, behaviour, input, seed);
    ASSERT_EQ(got.results, want.results)
        << "round " << round << " behaviour " << behaviour << (le ? " LE" : " BE");
    ASSERT_EQ(got.output, want.output)
        << "round " << round << " behaviour " << behaviour << (le ? " LE" : " BE");
  }
  ::dlclose(m.handle);
}

// Calls large enough for the kernels to stream their output, as a host
// converting a whole file at once makes them: the mark and a few
// characters first, then the rest in one call (again after each illegal
// character, which DROP_ILLEGAL skips inside the call), with a pair now and
// then and the room one unit short of the whole output; with an illegal
// character far apart, and then one in every hundred or so as well.
TEST_P(ModuleKernelTest, LargeCallsSameResultsAsScalar) {
  const bulk::KernelInfo k = bulk::kernel_info(GetParam());
  if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
  ASSERT_NE(reference().handle, nullptr) << ::dlerror();
  const Loaded m = load_with_kernel(k.name);
  ASSERT_NE(m.handle, nullptr) << ::dlerror();
  ASSERT_NE(m.iconv, nullptr);
  std::vector<std::uint32_t> chars(bulk::STREAM_OUTPUT_BYTES / 2 + 5000);
  Rng rng(5);
  for (auto& c : chars) c = rng() % 3 == 0 ? 0x20u + rng() % 0x5Fu : 0x4E00u + rng() % 0x5000u;
  for (const std::size_t at : {std::size_t{100}, std::size_t{1200000}}) chars[at] = 0x1F600;
  for (const std::size_t at : {std::size_t{900001}, std::size_t{2000003}}) chars[at] = 0xDFFF;
  for (const bool dense : {false, true}) {
    if (dense) {
      for (std::size_t at = 1500000; at < chars.size(); at += 90 + at % 23) {
        chars[at] = static_cast<std::uint32_t>(0xD800 + at % 0x800);
      }
    }
    for (const bool le : {false, true}) {
      const Bytes input = encode(chars, le);
      for (const std::int32_t behaviour :
           {std::int32_t{0}, std::int32_t{DROP_ILLEGAL}, std::int32_t{SUBSTITUTE_BAD_INPUT}}) {
        const auto run = [&](const Loaded& lib) {
          Trace t;
          Bytes out(2 * input.size());
          ConversionState* state = lib.open_attr(behaviour, nullptr);
          char* ip = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
          char* op = reinterpret_cast<char*>(out.data());
          std::size_t il = 0;
          std::size_t ol = 2 * chars.size();
          for (std::size_t pos = 0; pos < input.size() && t.results.size() < 40;) {
            il = pos == 0 ? 40 : input.size() - pos;
            const std::size_t was_in = il;
            const std::size_t was_out = ol;
            errno = 0;
            const std::size_t r = lib.iconv(state, &ip, &il, &op, &ol);
            const int e = errno;
            t.results.insert(t.results.end(), {r, r == FAIL_COUNT ? static_cast<std::size_t>(e) : 0,
                                               was_in - il, was_out - ol});
            pos += was_in - il;
            if (r == FAIL_COUNT && e != EILSEQ) break;
            if (r == FAIL_COUNT) {
              pos += 4;
              ip += 4;
            }
          }
          lib.close(state);
          out.resize(static_cast<std::size_t>(op - reinterpret_cast<char*>(out.data())));
          t.output = std::move(out);
          return t;
        };
        const Trace want = run(reference());
        const Trace got = run(m);
        ASSERT_EQ(got.results, want.results)
            << "behaviour " << behaviour << (le ? " LE" : " BE") << (dense ? " dense" : "");
        ASSERT_TRUE(got.output == want.output)
            << "behaviour " << behaviour << (le ? " LE" : " BE") << (dense ? " dense" : "");
      }
    }
  }
  ::dlclose(m.handle);
}

// An architecture with the scalar kernel alone has no vector kernel to
// compare with it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModuleKernelTest);
INSTANTIATE_TEST_SUITE_P(Kernels, ModuleKernelTest,
                         ::testing::Range<std::size_t>(1, bulk::KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(bulk::kernel_info(param.param).name);
                         });

}  // namespace
}  // namespace icv::test
