// SPDX-License-Identifier: MIT
// The module with its restore options off and on, on the same prose with
// no escape, at 16 MiB, 64 KiB and in 64-byte calls: the two run in
// alternating rounds on the same buffers, and each keeps its fastest
// round, so that the ratio between them holds on a machine whose load
// moves (icv_bench runs the two as separate cases, minutes apart). The
// module is loaded as a host loads it; ICV_KERNEL forces a kernel.
//
//   icv_restore_pairs [ROUNDS]      (default 200)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_data.h"
#include "converters.h"

namespace {

using icv::bench::Bytes;

double round_ns(const icv::bench::ModuleApi& m, icv::ConversionState* state, const Bytes& in,
                std::size_t len, std::size_t call_bytes, Bytes& out, int inner) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < inner; ++k) {
    if (icv::bench::module_convert(m, state, in.data(), len, out.data(), out.size(), call_bytes) == 0) {
      std::fprintf(stderr, "conversion failed\n");
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::nano> t = std::chrono::steady_clock::now() - start;
  return t.count() / inner;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string path = std::string(ICV_BENCH_MODULE_DIR) + "/" + icv::MODULE_NAME + ".so";
  const icv::bench::ModuleApi m = icv::bench::load_module(path, nullptr);
  if (m.iconv == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), ::dlerror());
    return 1;
  }
  const Bytes text = icv::bench::make_text(icv::bench::Dataset::prose, 16u << 20);
  Bytes out(text.size() / 2 + 16, 0x55);
  struct Size {
    const char* name;
    std::size_t len;
    std::size_t call_bytes;
  };
  const Size sizes[] = {{"16MiB", 16u << 20, 0}, {"64KiB", 64u << 10, 0}, {"64B", 64u << 10, 64}};
  const char* kernel = std::getenv("ICV_KERNEL");
  std::printf("restore off vs on, prose with no escape, best of %d alternating rounds (ICV_KERNEL=%s)\n",
              rounds, kernel != nullptr ? kernel : "unset");
  std::printf("%-8s %10s %10s %8s\n", "size", "off GB/s", "on GB/s", "on/off");
  for (const Size& s : sizes) {
    icv::ConversionState* off = m.open_attr(0, nullptr);
    icv::ConversionState* on = m.open_attr(icv::UNHEX_ILLEGAL | icv::UNHEX_NONIDENTICAL, nullptr);
    // About 1 MiB of input a round.
    const int inner = static_cast<int>(std::max<std::size_t>(1, (1u << 20) / s.len));
    double best_off = 1e300;
    double best_on = 1e300;
    for (int r = 0; r < rounds; ++r) {
      best_off = std::min(best_off, round_ns(m, off, text, s.len, s.call_bytes, out, inner));
      best_on = std::min(best_on, round_ns(m, on, text, s.len, s.call_bytes, out, inner));
    }
    m.close(off);
    m.close(on);
    const auto bytes = static_cast<double>(s.len);
    std::printf("%-8s %10.2f %10.2f %8.3f\n", s.name, bytes / best_off, bytes / best_on,
                best_off / best_on);
  }
  return 0;
}
