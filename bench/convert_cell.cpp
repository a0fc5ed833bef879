// SPDX-License-Identifier: MIT
// One cell of icv_kernel_pairs (a text, a size, a byte order) converted
// through the module a given number of times, for an instruction count
// that does not move with the machine's load: run under callgrind, or any
// emulator that counts instructions, with the count limited to
// measured_conversions(), and divide by the characters it prints.
//
//   icv_convert_cell TEXT SIZE ORDER [CONVERSIONS]
//   valgrind --tool=callgrind --toggle-collect='*measured_conversions*'
//       icv_convert_cell supp10 64B le 20   (one command line)
//
// TEXT and SIZE are those of icv_kernel_pairs (cells.h): ascii, cjk,
// prose, supp10, surr1-subst, surr1-drop or prose-restore; 16MiB, 64KiB
// (one call each) or 4KiB to 64B (calls of that much input over 64 KiB);
// ORDER is be or le. The module is loaded as a host loads
// it, so ICV_KERNEL chooses its kernel; ICV_BENCH_MODULE names another
// build's module to load instead of this build's.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_data.h"
#include "cells.h"
#include "converters.h"

namespace {

using icv::bench::Bytes;
using icv::bench::Size;
using icv::bench::SIZES;
using icv::bench::Text;
using icv::bench::TEXTS;

// The conversions that are counted; kept out of line so that a counter can
// be limited to it by name.
[[gnu::noinline]] std::size_t measured_conversions(const icv::bench::ModuleApi& m,
                                                   icv::ConversionState* st, const Bytes& in,
                                                   const Size& s, Bytes& out, int times) {
  std::size_t total = 0;
  for (int k = 0; k < times; ++k) {
    total += icv::bench::module_convert(m, st, in.data(), s.len, out.data(), out.size(),
                                        s.call_bytes);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: icv_convert_cell TEXT SIZE ORDER [CONVERSIONS]\n");
    return 2;
  }
  const Text* t = nullptr;
  for (const Text& x : TEXTS) {
    if (std::strcmp(x.label, argv[1]) == 0) t = &x;
  }
  const Size* s = nullptr;
  for (const Size& x : SIZES) {
    if (std::strcmp(x.name, argv[2]) == 0) s = &x;
  }
  const bool little = std::strcmp(argv[3], "le") == 0;
  const int times = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
  if (t == nullptr || s == nullptr || (!little && std::strcmp(argv[3], "be") != 0)) {
    std::fprintf(stderr, "icv_convert_cell: unknown text, size or byte order\n");
    return 2;
  }
  const char* other = std::getenv("ICV_BENCH_MODULE");
  const std::string path = other != nullptr && *other != '\0'
                               ? std::string(other)
                               : std::string(ICV_BENCH_MODULE_DIR) + "/" + icv::MODULE_NAME + ".so";
  const icv::bench::ModuleApi m = icv::bench::load_module(path, nullptr);
  if (m.iconv == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), ::dlerror());
    return 1;
  }
  Bytes in = icv::bench::make_text(t->data, s->len);
  if (little) in = icv::bench::little_endian(in);
  Bytes out(s->len + 64, 0x55);
  icv::ConversionState* st = icv::bench::open_stream(m, t->behaviour, little);
  if (st == nullptr || measured_conversions(m, st, in, *s, out, 1) == 0) {
    std::fprintf(stderr, "icv_convert_cell: the conversion failed\n");
    return 1;
  }
  measured_conversions(m, st, in, *s, out, times);
  std::printf("%zu characters converted in measured_conversions()\n",
              s->len / 4 * static_cast<std::size_t>(times + 1));
  m.close(st);
  return 0;
}
