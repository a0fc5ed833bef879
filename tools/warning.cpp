// SPDX-License-Identifier: MIT
// Printing warnings unless -s asked for silence (see warning.h).
#include "warning.h"

#include <cstdio>

namespace icvconv {
namespace {

bool g_silent = false;  // set once, from the command line

}  // namespace

void silence_warnings(bool silent) { g_silent = silent; }

void warn(const std::string& message) {
  if (!g_silent) std::fprintf(stderr, "icvconv: warning: %s\n", message.c_str());
}

}  // namespace icvconv
