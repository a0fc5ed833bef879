// SPDX-License-Identifier: MIT
// One run converts the same texts, in both byte orders (a label ending in
// "-le" is the little-endian text, which the module's stream reads after
// the little-endian mark), through the module (loaded with dlopen),
// the module with its scalar kernel forced, each bulk kernel alone, glibc's
// iconv, ICU and memcpy of the output size, at 16 MiB, 64 KiB and in calls
// of 64 input bytes, plus a size series for the module and a thread series:
// 1, 2, 4 and all usable cores converting at once, each thread with its
// own stream, input and output, against as many memcpy threads. Each figure
// is the median of repetitions (7 unless --benchmark_repetitions says
// otherwise); the summary at the end gives GB/s of input and the ratios to
// memcpy and to glibc for every case, then the module with its restore
// options on against off on the same prose, and the thread series' scaling.
//
//   icv_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"
#include "converters.h"

namespace icv::bench {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t KiB = std::size_t{1} << 10;
constexpr std::size_t CALL_BYTES = 64;
constexpr int DEFAULT_REPETITIONS = 7;
constexpr double MIN_TIME = 0.05;

struct Size {
  const char* name;
  std::size_t bytes;       // input converted per iteration
  std::size_t call_bytes;  // input per call, 0 for one call
};

constexpr Size SIZES[] = {{"16MiB", 16 * MiB, 0}, {"64KiB", 64 * KiB, 0}, {"64B", 64 * KiB, CALL_BYTES}};
constexpr std::size_t SCALE_SIZES[] = {64 * KiB, 256 * KiB, 1 * MiB, 4 * MiB, 16 * MiB, 64 * MiB, 256 * MiB};
// The thread series: one size that lives in each core's cache and one that
// goes to memory.
constexpr Size THREAD_SIZES[] = {{"16MiB", 16 * MiB, 0}, {"64KiB", 64 * KiB, 0}};
constexpr std::int32_t RESTORE_BITS = UNHEX_ILLEGAL | UNHEX_NONIDENTICAL;

struct Case {
  Dataset data;
  const char* label;       // dataset label in the names
  std::int32_t behaviour;  // the module's behaviour word
  bool glibc_ignore;       // glibc with //IGNORE
  bool icu;                // ICU does the same thing (its default substitutes)
  bool kernels;            // plain text: the kernels alone can take it
};

constexpr Case CASES[] = {
    {Dataset::ascii, "ascii", 0, false, true, true},
    {Dataset::cjk, "cjk", 0, false, true, true},
    {Dataset::supp10, "supp10", 0, false, true, true},
    {Dataset::surr1, "surr1-drop", DROP_ILLEGAL, true, false, false},
    {Dataset::surr1, "surr1-subst", SUBSTITUTE_BAD_INPUT, true, true, false},
    {Dataset::surr1, "surr1-hex", HEX_ILLEGAL, true, false, false},
    // Prose with no escape, restore options off and on: the same output.
    {Dataset::prose, "prose", 0, false, true, true},
    {Dataset::prose, "prose-restore", RESTORE_BITS, false, true, false},
};
// The thread series converts plain ASCII prose.
constexpr Case THREAD_CASE = CASES[0];

// Everything the benchmarks share, made once before they run.
struct World {
  std::map<Dataset, Bytes> text;     // 16 MiB of each dataset
  std::map<Dataset, Bytes> text_le;  // the same, little-endian
  Bytes big;                      // 256 MiB of CJK text for the size series
  Bytes out;                      // output buffer, pre-faulted
  Bytes copy_src;                 // memcpy source
  ModuleApi module;
  ModuleApi module_scalar;
  std::string module_kernel;
  int repetitions = DEFAULT_REPETITIONS;  // 0: --benchmark_repetitions decides
  // The thread series: per thread its own input, output and memcpy source.
  std::vector<Bytes> thread_in;
  std::vector<Bytes> thread_out;
  std::vector<Bytes> thread_copy_src;
};

World& world() {
  static World w;
  return w;
}

std::size_t out_cap() { return world().out.size(); }

// What the module writes for `in`: the size memcpy copies for that case.
std::size_t module_output_size(std::int32_t behaviour, bool little, const unsigned char* in,
                               std::size_t len) {
  const ModuleApi& m = world().module;
  ConversionState* st = open_stream(m, behaviour, little);
  const std::size_t n = module_convert(m, st, in, len, world().out.data(), out_cap(), 0);
  m.close(st);
  return n;
}

void finish(benchmark::State& state, std::size_t in_bytes, std::size_t calls) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(in_bytes));
  // Calls per iteration of one thread, whatever the number of threads.
  state.counters["calls"] = benchmark::Counter(static_cast<double>(calls),
                                               benchmark::Counter::kAvgThreads);
}

// The settings every benchmark shares.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kNanosecond)->UseRealTime()->MinTime(MIN_TIME);
  if (world().repetitions > 0) b->Repetitions(world().repetitions);
  // The fastest repetition as well: on a shared machine the median moves
  // with the load of others, the best much less.
  b->ComputeStatistics("min",
                       [](const std::vector<double>& v) {
                         return *std::min_element(v.begin(), v.end());
                       })
      ->ReportAggregatesOnly(true);
}

void register_case(const std::string& prefix, const Case& c, bool little,
                   const unsigned char* in, std::size_t len, std::size_t call_bytes,
                   bool all_peers) {
  const std::size_t calls = call_bytes == 0 ? 1 : len / call_bytes;
  const std::string label = std::string(c.label) + (little ? "-le" : "");
  auto add = [&](const std::string& impl, auto&& body) {
    configure(benchmark::RegisterBenchmark(
        (prefix + "/" + label + "/" + impl).c_str(),
        [=](benchmark::State& state) mutable { body(state); finish(state, len, calls); }));
  };

  const std::size_t out_len = module_output_size(c.behaviour, little, in, len);
  add("memcpy", [=](benchmark::State& state) {
    unsigned char* dst = world().out.data();
    const unsigned char* src = world().copy_src.data();
    const std::size_t piece = call_bytes == 0 ? out_len : out_len / calls;
    for (auto _ : state) {
      for (std::size_t k = 0; k < calls; ++k) {
        std::memcpy(dst + k * piece, src + k * piece, piece);
      }
      benchmark::ClobberMemory();
    }
  });
  // The module as loaded, and the module with its scalar kernel forced.
  auto module_body = [=](ModuleApi World::*api) {
    return [=](benchmark::State& state) {
      const ModuleApi& m = world().*api;
      ConversionState* st = open_stream(m, c.behaviour, little);
      for (auto _ : state) {
        if (module_convert(m, st, in, len, world().out.data(), out_cap(), call_bytes) == 0) {
          state.SkipWithError("module conversion failed");
          break;
        }
        benchmark::ClobberMemory();
      }
      m.close(st);
    };
  };
  add("module", module_body(&World::module));
  if (!all_peers) return;
  add("module_scalar", module_body(&World::module_scalar));
  add("glibc", [=](benchmark::State& state) {
    iconv_t cd = ::iconv_open(c.glibc_ignore ? "UTF-16BE//IGNORE" : "UTF-16BE",
                              little ? "UCS-4LE" : "UCS-4");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      state.SkipWithError("iconv_open failed");
      return;
    }
    for (auto _ : state) {
      if (glibc_convert(cd, in, len, world().out.data(), out_cap(), call_bytes) == 0) {
        state.SkipWithError("glibc conversion failed");
        break;
      }
      benchmark::ClobberMemory();
    }
    ::iconv_close(cd);
  });
  if (c.icu) {
    add("icu", [=](benchmark::State& state) {
      auto icu = std::make_unique<Icu>();
      if (!icu_open(icu.get(), little)) {
        state.SkipWithError("ucnv_open failed");
        return;
      }
      for (auto _ : state) {
        if (icu_convert(icu.get(), in, len, world().out.data(), out_cap(), call_bytes) == 0) {
          state.SkipWithError("ICU conversion failed");
          break;
        }
        benchmark::ClobberMemory();
      }
      icu_close(icu.get());
    });
  }
  if (c.kernels) {
    for (std::size_t k = 0; k < bulk::KERNEL_COUNT; ++k) {
      const bulk::KernelInfo info = bulk::kernel_info(k);
      if (!info.supported()) continue;
      add(std::string("kernel_") + info.name, [=](benchmark::State& state) {
        for (auto _ : state) {
          if (kernel_convert(little ? info.le : info.be, in, len, world().out.data(), out_cap(),
                             call_bytes) == 0) {
            state.SkipWithError("kernel stopped early");
            break;
          }
          benchmark::ClobberMemory();
        }
      });
    }
  }
}

// The usable cores: those this process may run on (taskset narrows them).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// `threads` threads at once, each converting its own copy of the text
// through its own stream into its own output, against as many memcpy
// threads each copying its own output-sized buffer. The figures are the
// threads' aggregate throughput.
void register_threads(const Size& s, int threads) {
  const Case& c = THREAD_CASE;
  const std::size_t len = s.bytes;
  const std::string prefix =
      "threads" + std::to_string(threads) + "/" + s.name + "/" + c.label + "/";
  const std::size_t out_len =
      module_output_size(c.behaviour, false, world().text[c.data].data(), len);
  auto add = [&](const std::string& impl, auto&& body) {
    configure(benchmark::RegisterBenchmark(
                  (prefix + impl).c_str(),
                  [=](benchmark::State& state) mutable {
                    body(state, static_cast<std::size_t>(state.thread_index()));
                    finish(state, len, 1);
                  })
                  ->Threads(threads));
  };
  add("memcpy", [=](benchmark::State& state, std::size_t t) {
    unsigned char* dst = world().thread_out[t].data();
    const unsigned char* src = world().thread_copy_src[t].data();
    for (auto _ : state) {
      std::memcpy(dst, src, out_len);
      benchmark::ClobberMemory();
    }
  });
  add("module", [=](benchmark::State& state, std::size_t t) {
    const ModuleApi& m = world().module;
    Bytes& out = world().thread_out[t];
    const unsigned char* in = world().thread_in[t].data();
    ConversionState* st = m.open_attr(c.behaviour, nullptr);
    for (auto _ : state) {
      if (module_convert(m, st, in, len, out.data(), out.size(), 0) == 0) {
        state.SkipWithError("module conversion failed");
        break;
      }
      benchmark::ClobberMemory();
    }
    m.close(st);
  });
}

// The same output from the module, glibc and ICU for plain text, so that
// the figures compare equal work.
void cross_check() {
  World& w = world();
  for (const Case& c : CASES) {
    if (!c.icu) continue;
    for (const bool little : {false, true}) {
      const Bytes& in = little ? w.text_le[c.data] : w.text[c.data];
      const std::size_t len = 256 * KiB;
      const std::size_t cap = out_cap() / 3;
      unsigned char* a = w.out.data();
      unsigned char* b = a + cap;
      unsigned char* d = b + cap;
      // The stream has written its mark before it converts the text.
      ConversionState* st = open_stream(w.module, c.behaviour, little);
      const std::size_t na = module_convert(w.module, st, in.data(), len, a, cap, 0);
      w.module.close(st);
      Icu icu;
      icu_open(&icu, little);
      const std::size_t nb = icu_convert(&icu, in.data(), len, b, cap, 0);
      icu_close(&icu);
      bool same = na == nb && std::memcmp(a, b, nb) == 0;
      if (!c.glibc_ignore) {
        iconv_t cd = ::iconv_open("UTF-16BE", little ? "UCS-4LE" : "UCS-4");
        const std::size_t nd = glibc_convert(cd, in.data(), len, d, cap, 0);
        ::iconv_close(cd);
        same = same && nd == nb && std::memcmp(b, d, nb) == 0;
      }
      std::printf("check %-12s %s module %s the peers\n", c.label, little ? "le" : "be",
                  same ? "matches" : "DIFFERS FROM");
    }
  }
}

// Prints the summary from the medians once every benchmark has run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.error_occurred) continue;
      const std::string name = r.run_name.function_name;
      if (r.aggregate_name == "min") {
        best_ns_[name] = r.GetAdjustedRealTime();
        continue;
      }
      if (r.aggregate_name != "median") continue;
      const std::size_t cut = name.rfind('/');
      Row row;
      row.impl = name.substr(cut + 1);
      row.name = name;
      row.ns = r.GetAdjustedRealTime();
      const auto bytes = r.counters.find("bytes_per_second");
      row.gbps = bytes == r.counters.end() ? 0.0 : bytes->second.value / 1e9;
      const auto calls = r.counters.find("calls");
      row.calls = calls == r.counters.end() ? 1.0 : calls->second.value;
      const std::string key = name.substr(0, cut);
      if (cases_.find(key) == cases_.end()) order_.push_back(key);
      cases_[key].push_back(row);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSummary (medians; GB/s of input; xmemcpy = memcpy time / time, "
                "xglibc = glibc time / time; best: the same from the fastest repetition)\n");
    std::printf("%-26s %-14s %9s %9s %9s %10s %11s %11s\n", "case", "converter", "GB/s",
                "xmemcpy", "xglibc", "ns/call", "best xglibc", "best ns/call");
    for (const std::string& key : order_) {
      const std::vector<Row>& rows = cases_[key];
      double memcpy_ns = 0;
      double glibc_ns = 0;
      double glibc_best = 0;
      for (const Row& r : rows) {
        if (r.impl == "memcpy") memcpy_ns = r.ns;
        if (r.impl == "glibc") {
          glibc_ns = r.ns;
          glibc_best = best(r);
        }
      }
      for (const Row& r : rows) {
        std::printf("%-26s %-14s %9.2f", key.c_str(), r.impl.c_str(), r.gbps);
        print_ratio(memcpy_ns, r.ns);
        print_ratio(glibc_ns, r.ns);
        if (r.calls > 1) {
          std::printf(" %10.1f", r.ns / r.calls);
        } else {
          std::printf(" %10s", "");
        }
        std::printf("  ");
        print_ratio(glibc_best, best(r));
        if (r.calls > 1 && best(r) > 0) std::printf(" %11.1f", best(r) / r.calls);
        std::printf("\n");
      }
    }
    print_restore();
    print_threads();
  }

 private:
  struct Row {
    std::string impl;
    std::string name;  // the full benchmark name
    double ns = 0;
    double gbps = 0;
    double calls = 1;
  };

  double best(const Row& r) const {
    const auto it = best_ns_.find(r.name);
    return it == best_ns_.end() ? 0.0 : it->second;
  }

  const Row* find(const std::string& key, const std::string& impl) const {
    const auto it = cases_.find(key);
    if (it == cases_.end()) return nullptr;
    for (const Row& r : it->second) {
      if (r.impl == impl) return &r;
    }
    return nullptr;
  }

  // The module on the same prose with its restore options on and off, at
  // every size: on / off is the share of the plain speed that restore mode
  // keeps.
  void print_restore() const {
    std::printf("\nRestore options on vs off (module, prose with no escape; "
                "ratio = time off / time on)\n");
    std::printf("%-8s %10s %10s %9s %11s\n", "size", "off GB/s", "on GB/s", "ratio",
                "best ratio");
    for (const Size& s : SIZES) {
      for (const char* order : {"", "-le"}) {
        const Row* off = find(std::string(s.name) + "/prose" + order, "module");
        const Row* on = find(std::string(s.name) + "/prose-restore" + order, "module");
        if (off == nullptr || on == nullptr) continue;
        std::printf("%-8s %10.2f %10.2f", (std::string(s.name) + order).c_str(), off->gbps,
                    on->gbps);
        print_ratio(off->ns, on->ns);
        std::printf("  ");
        print_ratio(best(*off), best(*on));
        std::printf("\n");
      }
    }
  }

  // The thread series: aggregate GB/s of N threads of the module and of
  // memcpy, the module against memcpy, and the module's speed-up over one
  // thread.
  void print_threads() const {
    bool header = false;
    for (const Size& s : THREAD_SIZES) {
      const Row* one = nullptr;
      for (const std::string& key : order_) {
        const std::size_t slash = key.find('/');
        if (key.rfind("threads", 0) != 0 ||
            key.compare(slash + 1, std::string::npos,
                        std::string(s.name) + "/" + THREAD_CASE.label) != 0) {
          continue;
        }
        const Row* m = find(key, "module");
        const Row* c = find(key, "memcpy");
        if (m == nullptr || c == nullptr) continue;
        if (!header) {
          std::printf("\nThreads at once (aggregate GB/s of input; each thread its own "
                      "stream and data)\n");
          std::printf("%-10s %-8s %11s %11s %9s %9s\n", "threads", "size", "module",
                      "memcpy", "xmemcpy", "speed-up");
          header = true;
        }
        if (key.rfind("threads1/", 0) == 0) one = m;
        std::printf("%-10s %-8s %11.2f %11.2f", key.substr(7, slash - 7).c_str(), s.name,
                    m->gbps, c->gbps);
        print_ratio(c->ns, m->ns);
        if (one != nullptr && one->gbps > 0) {
          std::printf(" %9.2f", m->gbps / one->gbps);
        } else {
          std::printf(" %9s", "-");
        }
        std::printf("\n");
      }
    }
  }

  static void print_ratio(double base, double ns) {
    if (base > 0 && ns > 0) {
      std::printf(" %9.3f", base / ns);
    } else {
      std::printf(" %9s", "-");
    }
  }

  std::map<std::string, std::vector<Row>> cases_;
  std::map<std::string, double> best_ns_;  // by full name, fastest repetition
  std::vector<std::string> order_;
};

// The kernel the module chose, by the same rule as its loader-time choice.
std::string chosen_kernel_name() {
  const bulk::KernelInfo forced = bulk::find_kernel(std::getenv("ICV_KERNEL"));
  if (forced.name != nullptr && forced.supported()) return forced.name;
  for (std::size_t i = bulk::KERNEL_COUNT; i-- > 0;) {
    if (bulk::kernel_info(i).supported()) return bulk::kernel_info(i).name;
  }
  return "scalar";
}

bool set_up() {
  World& w = world();
  const std::string path = std::string(ICV_BENCH_MODULE_DIR) + "/" + MODULE_NAME + ".so";
  w.module = load_module(path, nullptr);
  w.module_scalar = load_module(path, "scalar");
  if (w.module.iconv == nullptr || w.module_scalar.iconv == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), ::dlerror());
    return false;
  }
  w.module_kernel = chosen_kernel_name();
  for (const Dataset d :
       {Dataset::ascii, Dataset::cjk, Dataset::supp10, Dataset::surr1, Dataset::prose}) {
    w.text[d] = make_text(d, 16 * MiB);
    w.text_le[d] = little_endian(w.text[d]);
  }
  const std::size_t threads = static_cast<std::size_t>(usable_cores());
  const Bytes& thread_text = w.text[THREAD_CASE.data];
  w.thread_in.assign(threads, thread_text);
  w.thread_out.assign(threads, Bytes(thread_text.size(), 0x55));
  w.thread_copy_src.assign(threads, Bytes(thread_text.size() / 2, 0x33));
  w.big.resize(SCALE_SIZES[std::size(SCALE_SIZES) - 1]);
  for (std::size_t at = 0; at < w.big.size(); at += 16 * MiB) {
    std::memcpy(w.big.data() + at, w.text[Dataset::cjk].data(), 16 * MiB);
  }
  w.out.assign(w.big.size(), 0x55);
  w.copy_src.assign(w.big.size() / 2, 0x33);
  return true;
}

}  // namespace
}  // namespace icv::bench

int main(int argc, char** argv) {
  using namespace icv::bench;
  World& w = world();
  // A repetition count set on a benchmark overrides the flag's, so the
  // default is set only when the flag is not given.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--benchmark_repetitions", 23) == 0) w.repetitions = 0;
  }
  benchmark::Initialize(&argc, argv);
  if (!set_up()) return 1;
  std::printf("module kernel: %s (ICV_KERNEL forces one)\n", w.module_kernel.c_str());
  cross_check();
  for (const Size& s : SIZES) {
    for (const Case& c : CASES) {
      for (const bool little : {false, true}) {
        const Bytes& text = little ? w.text_le[c.data] : w.text[c.data];
        register_case(s.name, c, little, text.data(), s.bytes, s.call_bytes, true);
      }
    }
  }
  for (const std::size_t n : SCALE_SIZES) {
    const std::string prefix = "scale/" + std::to_string(n / KiB) + "KiB";
    register_case(prefix, CASES[1], false, w.big.data(), n, 0, false);
  }
  std::vector<int> thread_counts = {1, 2, 4};
  const int cores = usable_cores();
  thread_counts.erase(std::remove_if(thread_counts.begin(), thread_counts.end(),
                                     [cores](int n) { return n >= cores; }),
                      thread_counts.end());
  thread_counts.push_back(cores);
  for (const Size& s : THREAD_SIZES) {
    for (const int n : thread_counts) register_threads(s, n);
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
