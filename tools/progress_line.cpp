// SPDX-License-Identifier: MIT
// Drawing the progress line (see progress_line.h).
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace icvconv {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

ProgressLine start_progress(bool wanted, const std::string& name,
                            std::uint64_t total) {
  ProgressLine p;
  // When this is false, updates return at once and `drawn` stays false, so a redirected standard
  // error gets no escape codes.
  p.enabled = wanted && isatty(STDERR_FILENO) == 1;
  p.name = name;
  p.total = total;
  p.start = std::chrono::steady_clock::now();
  // Counting from the start delays the first draw too: an input finished within 250 ms shows no
  // line.
  p.last_drawn = p.start;
  return p;
}

void update_progress(ProgressLine& p, std::uint64_t done) {
  if (!p.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - p.last_drawn < kRedrawInterval) return;
  p.last_drawn = now;
  p.drawn = true;
  const double seconds = std::chrono::duration<double>(now - p.start).count();
  // The average since the start, not the current speed: 52428800 bytes after 2 s give 50 / 2 = 25
  // MiB/s.
  const double rate = seconds > 0 ? static_cast<double>(done) / kMiB / seconds : 0;
  if (p.total != 0) {
    // `\r` returns to the first column and `\033[K` erases the rest, so a shorter text leaves no
    // remains.
    std::fprintf(stderr, "\r\033[K%s: %.1f of %.1f MiB (%.0f%%), %.0f MiB/s",
                 p.name.c_str(), static_cast<double>(done) / kMiB,
                 static_cast<double>(p.total) / kMiB,
                 100.0 * static_cast<double>(done) / static_cast<double>(p.total),
                 rate);
  } else {
    std::fprintf(stderr, "\r\033[K%s: %.1f MiB, %.0f MiB/s", p.name.c_str(),
                 static_cast<double>(done) / kMiB, rate);
  }
  std::fflush(stderr);
}

void finish_progress(ProgressLine& p) {
  // Clears only what was drawn; a second call does nothing.
  if (!p.drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  p.drawn = false;
}

}  // namespace icvconv
