// SPDX-License-Identifier: MIT
// icvconv's command line: the options record and its parser. The named
// options are turned into the module's behaviour word here, so the rest of
// the tool only ever sees the word.
#ifndef ICV_TOOLS_CLI_OPTIONS_H
#define ICV_TOOLS_CLI_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace icvconv {

struct Options {
  std::string from;
  std::string to;
  std::string output;               // empty: standard output
  std::vector<std::string> inputs;  // "-" is standard input
  std::int32_t behaviour = 0;
  bool check = false;
  bool progress = false;
  bool stats = false;
  bool list = false;
  bool silent = false;  // -s: no warnings (see warning.h)
};

// What parsing decided: run with `options`, or stop at once with
// `exit_status` (after --help, --usage, --version or a usage error, whose
// one-line message has then been printed).
struct ParseOutcome {
  std::optional<Options> options;
  int exit_status = 0;
};

ParseOutcome parse_command_line(int argc, char** argv);

}  // namespace icvconv

#endif  // ICV_TOOLS_CLI_OPTIONS_H
