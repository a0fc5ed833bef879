// SPDX-License-Identifier: MIT
// icvconv: converts files with a conversion module found on the search
// path. Exit statuses are in exit_status.h; every non-zero one comes with
// one line on standard error. A reader that closes the pipe early (as in
// `icvconv big | head`) ends the run quietly with status 0: icvconv has
// nothing more to do, and the reader got what it asked for.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "cli_options.h"
#include "convert_input.h"
#include "escape_name.h"
#include "exit_status.h"
#include "icv_host.h"
#include "input_findings.h"
#include "module_lookup.h"
#include "output_target.h"
#include "standard_descriptors.h"
#include "warning.h"

namespace icvconv {
namespace {

int fail(const Failure& f) {
  if (!f.message.empty()) std::fprintf(stderr, "icvconv: %s\n", f.message.c_str());
  return f.status;
}

bool print_dir(std::string_view dir, void* context) noexcept {
  auto& first = *static_cast<bool*>(context);
  std::printf("%s%s", first ? "" : ":", icv::host::escaped_name(dir).c_str());
  first = false;
  return true;
}

int list_modules() {
  std::printf("search path: ");
  bool first = true;
  icv::host::visit_search_path(nullptr, print_dir, &first);
  std::printf("\n");
  for (const auto& m : icv::host::list_modules()) {
    std::printf("%s: ", icv::host::escaped_name(m.path).c_str());
    if (m.lib_version != 0) std::printf("version %d", m.lib_version);
    if (!m.refusal.empty()) {
      std::printf("%srefused (%s)", m.lib_version != 0 ? ", " : "",
                  icv::host::escaped_name(m.refusal).c_str());
    } else if (m.shadowed) {
      std::printf(", hidden: a lookup of its names takes another file");
    }
    std::printf("\n");
  }
  if (std::fflush(stdout) != 0) {
    return fail({EXIT_IO, std::string("standard output: write error: ") +
                              std::strerror(errno)});
  }
  return EXIT_CONVERTED;
}

void print_stats(const std::string& name, const Counts& c) {
  std::fprintf(stderr,
               "icvconv: %s: in %llu characters (%llu bytes), out %llu "
               "characters (%llu bytes), %llu non-identical\n",
               name.c_str(), static_cast<unsigned long long>(c.chars_in),
               static_cast<unsigned long long>(c.bytes_in),
               static_cast<unsigned long long>(c.chars_out),
               static_cast<unsigned long long>(c.bytes_out),
               static_cast<unsigned long long>(c.nonidentical));
}

// Gives the output up on every way out of run() that did not commit it,
// an exception (out of memory) included.
struct AbandonUnlessCommitted {
  OutputTarget& output;
  ~AbandonUnlessCommitted() { abandon_output(output); }
};

int run(const Options& o, const StandardDescriptors& standard) {
  silence_warnings(o.silent);
  if (o.list) return list_modules();

  std::optional<icv::host::Module> module;
  std::optional<icv::host::Stream> stream;
  try {
    module.emplace(icv::host::Module::load(o.from, o.to));
    stream.emplace(*module, o.behaviour);
  } catch (const icv::host::ModuleError& e) {
    return fail({EXIT_USAGE, e.what()});
  } catch (const std::system_error& e) {
    return fail({EXIT_USAGE, std::string(e.what())});
  }
  // The buffers come before the output, so that running out of memory
  // leaves nothing behind.
  Converter converter{&*stream, o.behaviour, nullptr, o.stats, o.progress};

  OutputTarget output = standard_output();
  AbandonUnlessCommitted guard{output};
  if (!o.check) {
    const int named = o.output.empty() ? STDOUT_FILENO : named_descriptor(o.output);
    if (named >= 0 && named < 3 && standard.closed[named]) {
      return fail({EXIT_IO, std::string(named == STDOUT_FILENO ? "standard output"
                                        : named == STDERR_FILENO ? "standard error"
                                                                 : "standard input") +
                                ": " + std::strerror(EBADF)});
    }
    if (!o.output.empty()) {
      if (auto f = open_output(o.output, output)) return fail(*f);
    }
    converter.output = &output;
  }

  // An input that cannot be opened is reported and the others are still
  // converted; the status is the worst one seen. A conversion error ends
  // the run. Output to a file is kept only if every input converted.
  int status = EXIT_CONVERTED;
  for (const std::string& input : o.inputs) {
    const bool is_stdin = input == "-";
    // Every message, --stats and --progress line shows the name escaped.
    const std::string name =
        is_stdin ? "standard input" : icv::host::escaped_name(input);
    const int fd = is_stdin ? (standard.closed[STDIN_FILENO] ? -1 : STDIN_FILENO)
                            : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int error = is_stdin ? EBADF : errno;
      status = std::max(status, fail({EXIT_IO, name + ": " + std::strerror(error)}));
      continue;
    }
    Counts counts;
    InputFindings findings;
    MaybeFailure f = convert_input(converter, fd, name, counts, findings);
    if (!is_stdin) close(fd);
    if (f) {
      abandon_output(output);
      const int failed = fail(*f);
      // After the error: what the input more likely is.
      if (failed == EXIT_UNCONVERTIBLE) warn_about_input(name, findings, o.behaviour, true);
      return std::max(status, failed);
    }
    if (o.stats) print_stats(name, counts);
    warn_about_input(name, findings, o.behaviour, false);
  }
  if (status != EXIT_CONVERTED) return status;
  if (!o.check) {
    if (auto f = commit_output(output)) return fail(*f);
  }
  return EXIT_CONVERTED;
}

// Writes the one line for running out of memory and ends the process,
// after removing a temporary file. This is std::terminate's handler: the
// C++ runtime calls it when it cannot even allocate the exception for a
// failed allocation, and that happens while static objects are built,
// before main and its handler exist, when the address space is too small.
[[noreturn]] void out_of_memory_at_terminate() noexcept {
  remove_temporary_files();
  const char* message = "icvconv: out of memory\n";
  if (std::current_exception()) {
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::bad_alloc&) {
    } catch (...) {
      message = "icvconv: internal error: unhandled exception\n";
    }
  }
  const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
  (void)ignored;
  _exit(EXIT_IO);
}

// Installed before any other static object is built, so that it also
// covers the command-line library's.
struct TerminateHandler {
  TerminateHandler() noexcept { std::set_terminate(out_of_memory_at_terminate); }
};
__attribute__((init_priority(101))) const TerminateHandler kTerminateHandler;

}  // namespace
}  // namespace icvconv

int main(int argc, char** argv) {
  // First of all, so that no file of ours becomes descriptor 0, 1 or 2.
  const icvconv::StandardDescriptors standard =
      icvconv::reopen_closed_standard_descriptors();
  if (!standard.ok) {
    std::fprintf(stderr, "icvconv: /dev/null: %s\n", std::strerror(errno));
    return icvconv::EXIT_IO;
  }
  // A closed pipe shows up as EPIPE from write, handled where we write.
  signal(SIGPIPE, SIG_IGN);
  try {
    const icvconv::ParseOutcome parsed = icvconv::parse_command_line(argc, argv);
    if (!parsed.options) return parsed.exit_status;
    return icvconv::run(*parsed.options, standard);
  } catch (const std::bad_alloc&) {
    std::fputs("icvconv: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "icvconv: %s\n", e.what());
  }
  return icvconv::EXIT_IO;
}
