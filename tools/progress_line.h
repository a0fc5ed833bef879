// SPDX-License-Identifier: MIT
// The --progress line on standard error: bytes done, the percentage when
// the input's size is known, and the rate, redrawn a few times a second.
// Shown only when standard error is a terminal.
#ifndef ICV_TOOLS_PROGRESS_LINE_H
#define ICV_TOOLS_PROGRESS_LINE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace icvconv {

struct ProgressLine {
  bool enabled = false;
  std::string name;
  std::uint64_t total = 0;  // 0: size unknown
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_drawn;
  bool drawn = false;
};

// A line for one input; `total` is its size in bytes, or 0.
ProgressLine start_progress(bool wanted, const std::string& name,
                            std::uint64_t total);
void update_progress(ProgressLine& p, std::uint64_t done);
// Clears the line so that whatever follows starts on a clean line.
void finish_progress(ProgressLine& p);

}  // namespace icvconv

#endif  // ICV_TOOLS_PROGRESS_LINE_H
