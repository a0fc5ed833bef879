// SPDX-License-Identifier: MIT
// Where icvconv's output goes: standard output, or `-o FILE`.
//
// FILE is first opened for writing through the kernel, without truncating
// it, so the kernel decides what the user may write: its permission
// checks, read-only and immutable files, and its guards against planted
// symbolic links all apply before anything is converted. Every refusal is
// found at that point, so a refusal costs no conversion.
//
// What was opened decides the rest:
// - `-`, /dev/stdout, /dev/stderr and /dev/fd/N name a descriptor icvconv
//   already has; it is written directly, as a stream.
// - Anything that is no regular file (pipe, terminal, device, FIFO,
//   socket) is written directly too.
// - A regular file gets a temporary file beside the file the kernel opened
//   (found through /proc/self/fd, so a symbolic link leads to the file it
//   names), which takes the file's owner, group, mode and extended
//   attributes (its ACL among them) and is renamed over it once every
//   input converted. A rename never changes who may do what with the file:
//   where any of these cannot be given to the new file exactly, the file is
//   written in place instead.
// - Where a rename cannot replace the file the user named (several hard
//   links, a bind mount, another user's file in a sticky directory, a
//   directory the user may not write), the output is converted completely
//   into a temporary file (beside it, else in $TMPDIR), and only then
//   written into the opened file itself. The signals that end a run from
//   outside are held while that write runs, so it is never cut short: an
//   interruption takes effect once FILE holds the whole output. A write
//   error there keeps the temporary and names it.
// - A name that does not exist is created by the rename, with the access a
//   file created by the shell's `>` would get (umask, or the directory's
//   default ACL); a dangling link has its target created, as the kernel
//   allows.
// On any other failure, and on every signal whose default action ends the
// process, the temporary file is removed (and a file icvconv created for a
// dangling link), so FILE is either untouched or complete.
#ifndef ICV_TOOLS_OUTPUT_TARGET_H
#define ICV_TOOLS_OUTPUT_TARGET_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "failure.h"

namespace icvconv {

struct OutputTarget {
  int fd = -1;              // where the converted text is written
  std::string name;         // for messages
  // With a temporary file:
  int file_fd = -1;         // the file the kernel opened; -1: a new name
  int temp_dir_fd = -1;     // the temporary's directory (O_PATH)
  std::string temp_dir;     // its path, for messages
  std::string temp_name;    // empty: written directly
  int final_dir_fd = -1;    // directory where a rename may replace the file
  int model_fd = -1;        // a new file made as `>` would make it, or -1
  std::string final_name;   // empty: only written into file_fd
  bool created = false;     // icvconv created the file (a dangling link)
  mode_t mode = 0;          // a new file's mode where there is no model
  dev_t dev = 0;            // the identity of the file being replaced
  ino_t ino = 0;
};

// The descriptor that `path` names (`-` is standard output, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1.
int named_descriptor(const std::string& path);

MaybeFailure open_output(const std::string& path, OutputTarget& out);
OutputTarget standard_output();

// Writes all of `data`. A reader that went away (EPIPE) is a quiet stop.
MaybeFailure write_output(OutputTarget& out, const char* data,
                          std::size_t size);

// Finishes the output: flushed, closed (its errors caught), and for a
// temporary file renamed over the file or written into it.
MaybeFailure commit_output(OutputTarget& out);

// Gives the output up: closes it and removes a temporary file. Does
// nothing after a commit.
void abandon_output(OutputTarget& out);

// Removes whatever temporary file exists now; async-signal-safe, for a
// process that is about to end abruptly.
void remove_temporary_files() noexcept;

}  // namespace icvconv

#endif  // ICV_TOOLS_OUTPUT_TARGET_H
