// SPDX-License-Identifier: MIT
// Where icvconv's output goes: standard output, or `-o FILE`.
//
// For a regular or not yet existing FILE the output goes to a temporary
// file in FILE's own directory, which is renamed over FILE only when every
// input converted, so FILE is either untouched or complete. On any failure,
// and on SIGINT, SIGTERM or SIGHUP, the temporary file is removed. This is
// also why `-o` may name one of the inputs. A FILE that exists and is no
// regular file (a device such as /dev/full, a FIFO) cannot be replaced and
// is written directly. A symbolic link is followed: its target is replaced.
#ifndef ICV_TOOLS_OUTPUT_TARGET_H
#define ICV_TOOLS_OUTPUT_TARGET_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "failure.h"

namespace icvconv {

struct OutputTarget {
  int fd = -1;
  std::string name;         // for messages
  std::string final_path;   // empty: nothing to rename
  std::string temp_path;    // empty: written directly
  mode_t mode = 0;          // the final file's permission bits
};

MaybeFailure open_output(const std::string& path, OutputTarget& out);
OutputTarget standard_output();

// Writes all of `data`. A reader that went away (EPIPE) is a quiet stop.
MaybeFailure write_output(OutputTarget& out, const char* data,
                          std::size_t size);

// Finishes the output: flushed, closed (its errors caught), and for a
// temporary file renamed over the final path.
MaybeFailure commit_output(OutputTarget& out);

// Gives the output up: closes it and removes a temporary file.
void abandon_output(OutputTarget& out);

}  // namespace icvconv

#endif  // ICV_TOOLS_OUTPUT_TARGET_H
