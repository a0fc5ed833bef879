// SPDX-License-Identifier: MIT
// What the bridge costs over calling the module directly: the same text
// converted through iconv(3) with the bridge and through the module's own
// entry points, in one call, in calls of 32 KiB of output (as glibc's
// iconv program makes them) and in calls of 256 input bytes, where the
// bridge's own cost per call shows most; and one descriptor's whole life,
// open, eight bytes, close. GCONV_PATH is the module directory, where the
// bridge is one direct step, unless ICV_BENCH_GCONV_PATH names another
// (such as build/release/gconv/through-internal, the two steps through
// INTERNAL that a system-wide install uses).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "icv_module.h"

namespace {

constexpr std::size_t INPUT_CHARS = 4 << 20;  // 16 MiB of UCS-4

// Mixed text: mostly ASCII and BMP characters, some surrogate pairs.
const std::vector<unsigned char>& input() {
  static const std::vector<unsigned char> text = [] {
    std::vector<unsigned char> b;
    b.reserve(INPUT_CHARS * 4);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < INPUT_CHARS; ++i) {
      x = x * 1103515245u + 12345u;
      const std::uint32_t pick = (x >> 16) % 100;
      const std::uint32_t v = pick < 70   ? 0x20 + (x >> 8) % 0x5F
                              : pick < 95 ? 0x100 + (x >> 4) % 0xD000
                                          : 0x10000 + (x >> 3) % 0xFFFFF;
      for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<unsigned char>(v >> shift));
      }
    }
    return b;
  }();
  return text;
}

struct Module {
  icv::open_attr_fn open_attr = nullptr;
  icv::iconv_fn iconv = nullptr;
  icv::close_fn close = nullptr;
};

const Module& module() {
  static const Module m = [] {
    Module r;
    void* h = dlopen((std::string(ICV_BENCH_MODULE_DIR) + "/" + icv::MODULE_NAME + ".so").c_str(),
                     RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return r;
    r.open_attr = reinterpret_cast<icv::open_attr_fn>(dlsym(h, "_icv_open_attr"));
    r.iconv = reinterpret_cast<icv::iconv_fn>(dlsym(h, "_icv_iconv"));
    r.close = reinterpret_cast<icv::close_fn>(dlsym(h, "_icv_close"));
    return r;
  }();
  return m;
}

iconv_t open_bridge() {
  static const bool env = [] {
    const char* chosen = std::getenv("ICV_BENCH_GCONV_PATH");
    return setenv("GCONV_PATH",
                  chosen != nullptr && chosen[0] != '\0' ? chosen : ICV_BENCH_MODULE_DIR,
                  1) == 0;
  }();
  (void)env;
  return iconv_open(icv::TARGET_ENCODING, icv::SOURCE_ENCODING);
}

// Converts the whole input with `convert` (an iconv-shaped call), giving
// it at most `in_chunk` input bytes and `out_chunk` output bytes per call
// (0: no limit); false on an unexpected failure.
template <typename Convert>
bool convert_all(Convert convert, std::vector<unsigned char>& out,
                 std::size_t in_chunk, std::size_t out_chunk) {
  const std::vector<unsigned char>& in = input();
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  std::size_t in_left = in.size();
  char* op = reinterpret_cast<char*>(out.data());
  std::size_t out_left = out.size();
  while (in_left != 0) {
    std::size_t il = in_chunk == 0 ? in_left : std::min(in_left, in_chunk);
    std::size_t ol = out_chunk == 0 ? out_left : std::min(out_left, out_chunk);
    const std::size_t il_given = il;
    const std::size_t ol_given = ol;
    const std::size_t r = convert(&ip, &il, &op, &ol);
    in_left -= il_given - il;
    out_left -= ol_given - ol;
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
  }
  return true;
}

void run(benchmark::State& state, bool through_bridge) {
  const std::size_t in_chunk = static_cast<std::size_t>(state.range(0));
  const std::size_t out_chunk = static_cast<std::size_t>(state.range(1));
  std::vector<unsigned char> out(input().size() + 16);
  for (auto _ : state) {
    bool ok;
    if (through_bridge) {
      iconv_t cd = open_bridge();
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open through the bridge failed");
        return;
      }
      ok = convert_all([cd](char** i, std::size_t* il, char** o, std::size_t* ol) {
        return iconv(cd, i, il, o, ol);
      }, out, in_chunk, out_chunk);
      iconv_close(cd);
    } else {
      const Module& m = module();
      if (m.iconv == nullptr) {
        state.SkipWithError("module not loaded");
        return;
      }
      icv::ConversionState* s = m.open_attr(0, nullptr);
      ok = convert_all([&m, s](char** i, std::size_t* il, char** o, std::size_t* ol) {
        return m.iconv(s, i, il, o, ol);
      }, out, in_chunk, out_chunk);
      m.close(s);
    }
    if (!ok) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(input().size()));
}

void BM_Module(benchmark::State& state) { run(state, false); }
void BM_Bridge(benchmark::State& state) { run(state, true); }

// {input bytes per call, output bytes per call}, 0 meaning no limit.
void chunkings(benchmark::internal::Benchmark* b) {
  b->ArgNames({"in", "out"});
  b->Args({0, 0});
  b->Args({0, 32 << 10});
  b->Args({256, 0});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Module)->Apply(chunkings);
BENCHMARK(BM_Bridge)->Apply(chunkings);

void BM_BridgeDescriptorLife(benchmark::State& state) {
  for (auto _ : state) {
    iconv_t cd = open_bridge();
    char in[8] = {0, 0, 0, 0x41, 0, 0, 0, 0x42};
    char out[16];
    char* ip = in;
    char* op = out;
    std::size_t il = sizeof in;
    std::size_t ol = sizeof out;
    benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
    iconv_close(cd);
  }
}
BENCHMARK(BM_BridgeDescriptorLife)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
