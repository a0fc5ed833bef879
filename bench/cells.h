// SPDX-License-Identifier: MIT
// The cells that icv_kernel_pairs measures and icv_convert_cell converts:
// each text with the behaviour it is converted under, and each size with
// the input of one call.
#ifndef ICV_BENCH_CELLS_H
#define ICV_BENCH_CELLS_H

#include <cstddef>
#include <cstdint>

#include "bench_data.h"
#include "icv_module.h"

namespace icv::bench {

struct Text {
  const char* label;
  Dataset data;
  std::int32_t behaviour;
};

constexpr Text TEXTS[] = {
    {"ascii", Dataset::ascii, 0},
    {"cjk", Dataset::cjk, 0},
    {"prose", Dataset::prose, 0},
    {"supp10", Dataset::supp10, 0},
    {"surr1-subst", Dataset::surr1, SUBSTITUTE_BAD_INPUT},
    {"surr1-drop", Dataset::surr1, DROP_ILLEGAL},
    {"prose-restore", Dataset::prose, UNHEX_ILLEGAL | UNHEX_NONIDENTICAL},
};

struct Size {
  const char* name;
  std::size_t len;         // input converted per conversion
  std::size_t call_bytes;  // input per call, 0 for one call
};

// The sizes of icv_bench, and calls of 256 bytes to 4 KiB: short calls
// that the fronts take in other ways than they take 64 bytes, and the
// lengths where the widest kernel's steps begin to pay for reaching them.
constexpr Size SIZES[] = {{"16MiB", 16u << 20, 0},   {"64KiB", 64u << 10, 0},
                          {"4KiB", 64u << 10, 4096}, {"2KiB", 64u << 10, 2048},
                          {"1KiB", 64u << 10, 1024}, {"256B", 64u << 10, 256},
                          {"64B", 64u << 10, 64}};

}  // namespace icv::bench

#endif  // ICV_BENCH_CELLS_H
