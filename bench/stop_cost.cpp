// SPDX-License-Identifier: MIT
// What one illegal character costs, by call size, in the text of icv_bench
// with one lone surrogate in a hundred characters, dropped (DROP_ILLEGAL)
// and replaced by U+FFFD (SUBSTITUTE_BAD_INPUT): in a call that leaves
// each one to the per-character path, what that stop of the kernel costs;
// in one whose kernel takes them in its steps, what those steps add.
//
// The other benchmarks convert the same text round after round, and a CPU's
// branch predictor learns where the stops of a text it has seen fall: on
// AMD EPYC (Zen 3), in texts of up to about a megabyte, a stop then costs
// half of what it costs in text the predictor has not seen. So this one
// walks through 64 MiB of text in calls of each size ("fresh"), each call's
// input read once just before it, so that it comes from the cache as the
// repeated calls' input does; the same number of calls on the first call's
// input over and over ("repeated") shows what the repeated cells measure.
// An illegal character's cost is the time of the text with its surrogates
// against the same text with each of them replaced by a plain character,
// over the number of surrogates; glibc's iconv (//IGNORE, which drops
// them) converts the fresh calls too, for the ratio.
//
//   icv_stop_cost [PASSES]
//
// Each figure is the best of PASSES (default 5) passes.
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_data.h"
#include "converters.h"

namespace {

using icv::bench::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TEXT_BYTES = std::size_t{64} << 20;
constexpr std::uint32_t PLAIN = 0x4E00;

std::uint32_t char_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

std::size_t surrogates(const Bytes& b, std::size_t from, std::size_t len) {
  std::size_t n = 0;
  for (std::size_t at = from; at < from + len; at += 4) n += char_at(b, at) - 0xD800u < 0x800u;
  return n;
}

// Reads every line of the input once, so that the call after it finds
// the input in the cache whatever its size allows.
unsigned touch(const unsigned char* p, std::size_t len) {
  unsigned sum = 0;
  for (std::size_t at = 0; at < len; at += 64) sum += p[at];
  return sum;
}

// One pass: TEXT_BYTES of input in calls of `call`, through `convert`,
// each call on the text at offset `fresh ? k * call : 0`; the time of the
// calls alone, in ns.
template <class Convert>
double pass(const Bytes& text, std::size_t call, bool fresh, Bytes& out, Convert convert) {
  double ns = 0;
  unsigned sink = 0;
  for (std::size_t k = 0; k < TEXT_BYTES / call; ++k) {
    const unsigned char* in = text.data() + (fresh ? k * call : 0);
    sink += touch(in, call);
    const auto t0 = Clock::now();
    convert(in, call, out.data(), out.size());
    ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  // Keeps the reads of touch() from being optimised away.
  if (sink == 1) std::fputc(' ', stderr);
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string path = std::string(ICV_BENCH_MODULE_DIR) + "/" + icv::MODULE_NAME + ".so";
  const icv::bench::ModuleApi m = icv::bench::load_module(path, nullptr);
  iconv_t cd = ::iconv_open("UTF-16BE//IGNORE", "UCS-4");
  if (m.iconv == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "icv_stop_cost: cannot load %s or open glibc's converter\n",
                 path.c_str());
    return 1;
  }
  const Bytes with = icv::bench::make_text(icv::bench::Dataset::surr1, TEXT_BYTES);
  Bytes without = with;
  for (std::size_t at = 0; at < without.size(); at += 4) {
    if (char_at(without, at) - 0xD800u < 0x800u) icv::bench::put_be(without, at, PLAIN);
  }
  const std::size_t all_stops = surrogates(with, 0, TEXT_BYTES);
  Bytes out(TEXT_BYTES / 4 + (std::size_t{16} << 20));

  for (const std::int32_t behaviour : {icv::DROP_ILLEGAL, icv::SUBSTITUTE_BAD_INPUT}) {
    std::printf("1%% surrogates, %s, big-endian, %zu MiB of input a pass, best of %d passes\n",
                behaviour == icv::DROP_ILLEGAL ? "dropped" : "replaced", TEXT_BYTES >> 20, passes);
    std::printf("%-8s %12s %14s %12s %12s %9s\n", "call", "ns/illegal", "ns/illegal", "module",
                "glibc", "xglibc");
    std::printf("%-8s %12s %14s %12s %12s %9s\n", "", "fresh", "repeated", "GB/s fresh",
                "GB/s fresh", "fresh");
    for (const std::size_t call : {std::size_t{4} << 10, std::size_t{64} << 10,
                                   std::size_t{1} << 20, std::size_t{16} << 20}) {
      double best[5] = {1e300, 1e300, 1e300, 1e300, 1e300};
      for (int p = 0; p < passes; ++p) {
        int k = 0;
        for (const bool fresh : {true, false}) {
          for (const Bytes* text : {&with, static_cast<const Bytes*>(&without)}) {
            icv::ConversionState* st = icv::bench::open_stream(m, behaviour, false);
            if (st == nullptr) return 1;
            const double ns = pass(*text, call, fresh, out,
                                   [&](const unsigned char* in, std::size_t len, unsigned char* o,
                                       std::size_t cap) {
                                     return icv::bench::module_convert(m, st, in, len, o, cap, 0);
                                   });
            m.close(st);
            best[k] = std::min(best[k], ns);
            ++k;
          }
        }
        best[4] = std::min(best[4], pass(with, call, true, out,
                                         [&](const unsigned char* in, std::size_t len,
                                             unsigned char* o, std::size_t cap) {
                                           return icv::bench::glibc_convert(cd, in, len, o, cap, 0);
                                         }));
      }
      const double repeated = static_cast<double>(surrogates(with, 0, call)) *
                              static_cast<double>(TEXT_BYTES / call);
      const std::size_t size = call >= (std::size_t{1} << 20) ? call >> 20 : call >> 10;
      const char* unit = call >= (std::size_t{1} << 20) ? "MiB" : "KiB";
      std::printf("%zu%-5s %12.1f %14.1f %12.2f %12.2f %9.2f\n", size, unit,
                  (best[0] - best[1]) / static_cast<double>(all_stops),
                  (best[2] - best[3]) / repeated, TEXT_BYTES / best[0], TEXT_BYTES / best[4],
                  best[4] / best[0]);
    }
  }
  ::iconv_close(cd);
  return 0;
}
