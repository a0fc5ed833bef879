// SPDX-License-Identifier: MIT
// The module with each kernel this CPU can run against the module as it
// loads by default, on the same buffers: for every cell (text, size, byte
// order) the variants convert in alternating rounds and each keeps its
// fastest round, so that the ratios hold on a machine whose load moves
// (icv_bench runs each variant as a separate case, minutes apart from the
// others). A cell where a variant is more than 3% faster than the default
// shows the default's choice of kernel, or its front, paying on that input.
//
// Each variant is its own copy of the module, loaded as a host loads it
// with ICV_KERNEL naming the kernel (converters.h); the default is the
// module itself, loaded with ICV_KERNEL unset, so the forced copy of the
// default's own kernel also shows how far two equal variants drift apart.
//
// Each variant's figure is its fastest round. The ratio to the default is
// the median over the rounds of the two variants' ratio within a round, so
// that a load which comes and goes moves both sides of each ratio alike:
// at 16 MiB, where the caches and memory are shared with the rest of the
// machine, the fastest rounds of two equal variants differ by up to 10%
// while this median stays within about 2%.
//
//   icv_kernel_pairs [ROUNDS] [FILTER...]
//
// With ICV_BENCH_BASELINE naming another build of the module (the .so of
// the commit before a change, say), its kernels run in the same rounds as
// variants "was-NAME", so that a change's effect on each kernel is a ratio
// of two variants measured side by side rather than of two runs minutes
// apart; they take no part in the default's losses.
//
// ROUNDS (default 400) alternating rounds a cell, an eighth of them at
// 16 MiB, whose rounds are 16 times longer; each round converts about
// 1 MiB of input. With FILTERs, only the cells whose name (such as
// 64B/prose/le) contains one of them.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "cells.h"
#include "converters.h"

namespace {

using icv::bench::Bytes;
using icv::bench::Size;
using icv::bench::SIZES;
using icv::bench::Text;
using icv::bench::TEXTS;

struct Variant {
  std::string name;  // "default", the kernel's name, or "was-" and the kernel's name
  icv::bench::ModuleApi m;
  bool baseline = false;  // from ICV_BENCH_BASELINE's module
};

// About 1 MiB of input a round.
constexpr std::size_t ROUND_BYTES = 1u << 20;
// A variant faster than the default by more than this shows a loss.
constexpr double LOSS = 1.03;

// ns per conversion of the cell, over `inner` conversions in a row.
double round_ns(const Variant& v, icv::ConversionState* st, const Bytes& in, const Size& s,
                Bytes& out, int inner) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < inner; ++k) {
    if (icv::bench::module_convert(v.m, st, in.data(), s.len, out.data(), out.size(),
                                   s.call_bytes) == 0) {
      std::fprintf(stderr, "%s: conversion failed\n", v.name.c_str());
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::nano> t = std::chrono::steady_clock::now() - start;
  return t.count() / inner;
}

bool selected(const std::string& cell, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& f) { return cell.find(f) != std::string::npos; });
}

// Each variant's time per conversion in every round of a cell.
using Rounds = std::vector<std::vector<double>>;  // [variant][round]

// One cell: every variant's output checked against the default's, then the
// alternating rounds.
Rounds measure(const std::vector<Variant>& variants, const Text& t, const Size& s, bool little,
               const Bytes& in, Bytes& out, int rounds) {
  std::vector<icv::ConversionState*> states;
  Bytes expected;
  for (const Variant& v : variants) {
    icv::ConversionState* st = icv::bench::open_stream(v.m, t.behaviour, little);
    if (st == nullptr) {
      std::fprintf(stderr, "%s: cannot open a stream\n", v.name.c_str());
      std::exit(1);
    }
    states.push_back(st);
    const std::size_t n = icv::bench::module_convert(v.m, st, in.data(), s.len, out.data(),
                                                     out.size(), s.call_bytes);
    const Bytes got(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    if (expected.empty()) {
      expected = got;
    } else if (got != expected) {
      std::fprintf(stderr, "%s/%s/%s: %s writes other bytes than %s\n", s.name, t.label,
                   little ? "le" : "be", v.name.c_str(), variants[0].name.c_str());
      std::exit(1);
    }
  }
  const int inner = static_cast<int>(std::max<std::size_t>(1, ROUND_BYTES / s.len));
  Rounds times(variants.size(), std::vector<double>(static_cast<std::size_t>(rounds)));
  for (int r = 0; r < rounds; ++r) {
    // The first variant of a round moves on each round, so that none
    // always runs right after the same other one.
    for (std::size_t k = 0; k < variants.size(); ++k) {
      const std::size_t v = (static_cast<std::size_t>(r) + k) % variants.size();
      times[v][static_cast<std::size_t>(r)] = round_ns(variants[v], states[v], in, s, out, inner);
    }
  }
  for (std::size_t v = 0; v < variants.size(); ++v) variants[v].m.close(states[v]);
  return times;
}

double best_of(const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); }

// The median over the rounds of the default's time over variant v's in the
// same round.
double median_ratio(const Rounds& times, std::size_t v) {
  std::vector<double> x(times[0].size());
  for (std::size_t r = 0; r < x.size(); ++r) x[r] = times[0][r] / times[v][r];
  std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end());
  return x[x.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  const std::vector<std::string> filters(argv + std::min(argc, 2), argv + argc);
  // The default is the module as a host loads it, whatever the caller's
  // environment says.
  ::unsetenv("ICV_KERNEL");
  const std::string path = std::string(ICV_BENCH_MODULE_DIR) + "/" + icv::MODULE_NAME + ".so";
  std::vector<Variant> variants;
  variants.push_back({"default", icv::bench::load_module(path, nullptr)});
  for (std::size_t k = 0; k < icv::bulk::KERNEL_COUNT; ++k) {
    const icv::bulk::KernelInfo info = icv::bulk::kernel_info(k);
    if (info.supported()) variants.push_back({info.name, icv::bench::load_module(path, info.name)});
  }
  if (const char* base = std::getenv("ICV_BENCH_BASELINE"); base != nullptr && *base != '\0') {
    for (std::size_t k = 0; k < icv::bulk::KERNEL_COUNT; ++k) {
      const icv::bulk::KernelInfo info = icv::bulk::kernel_info(k);
      if (info.supported()) {
        variants.push_back(
            {std::string("was-") + info.name, icv::bench::load_module(base, info.name), true});
      }
    }
  }
  for (const Variant& v : variants) {
    if (v.m.iconv == nullptr) {
      std::fprintf(stderr, "cannot load the module (%s): %s\n", v.name.c_str(), ::dlerror());
      return 1;
    }
  }

  std::printf("each kernel against the default in %d alternating rounds (%d at 16MiB): the best\n"
              "round, in ns per call (calls of 4KiB to 64B) or GB/s of input; xdefault: the\n"
              "median over the rounds of the default's time over the kernel's in the same round,\n"
              "above %.2f where the kernel is faster than the default\n",
              rounds, std::max(1, rounds / 8), LOSS);
  std::printf("%-24s %-7s", "cell", "unit");
  for (const Variant& v : variants) std::printf(" %8s", v.name.c_str());
  std::printf("  xdefault:");
  for (std::size_t v = 1; v < variants.size(); ++v) std::printf(" %7s", variants[v].name.c_str());
  std::printf("\n");

  int losing = 0;
  for (const Size& s : SIZES) {
    for (const Text& t : TEXTS) {
      for (const bool little : {false, true}) {
        const std::string cell = std::string(s.name) + "/" + t.label + "/" + (little ? "le" : "be");
        if (!selected(cell, filters)) continue;
        Bytes in = icv::bench::make_text(t.data, s.len);
        if (little) in = icv::bench::little_endian(in);
        // A supplementary character writes as many bytes as it reads.
        Bytes out(s.len + 64, 0x55);
        const int r = s.len > ROUND_BYTES ? std::max(1, rounds / 8) : rounds;
        const Rounds times = measure(variants, t, s, little, in, out, r);
        std::vector<double> best;
        for (const std::vector<double>& v : times) best.push_back(best_of(v));
        const bool per_call = s.call_bytes != 0;
        const double calls = per_call ? static_cast<double>(s.len / s.call_bytes) : 1.0;
        std::printf("%-24s %-7s", cell.c_str(), per_call ? "ns/call" : "GB/s");
        for (const double ns : best) {
          std::printf(" %8.2f", per_call ? ns / calls : static_cast<double>(s.len) / ns);
        }
        std::printf("            ");
        double worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t v = 1; v < variants.size(); ++v) {
          const double x = median_ratio(times, v);
          std::printf(" %7.3f", x);
          if (!variants[v].baseline && x > worst) {
            worst = x;
            worst_at = v;
          }
        }
        if (worst > LOSS) {
          ++losing;
          std::printf("  default loses to %s by %.1f%%", variants[worst_at].name.c_str(),
                      100.0 * (worst - 1.0));
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  std::printf("%d cell%s where a kernel is more than %.0f%% faster than the default\n", losing,
              losing == 1 ? "" : "s", 100.0 * (LOSS - 1.0));
  return 0;
}
