// SPDX-License-Identifier: MIT
// How a step of icvconv ends when it cannot go on: the exit status and the
// one-line message for standard error (empty for a quiet stop, such as a
// reader that closed the pipe).
#ifndef ICV_TOOLS_FAILURE_H
#define ICV_TOOLS_FAILURE_H

#include <optional>
#include <string>

namespace icvconv {

struct Failure {
  int status;
  std::string message;
};

using MaybeFailure = std::optional<Failure>;

}  // namespace icvconv

#endif  // ICV_TOOLS_FAILURE_H
