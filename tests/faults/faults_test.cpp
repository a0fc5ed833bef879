// SPDX-License-Identifier: MIT
// icvconv as a real process under faults that a user or the system can
// cause. Missing and directory inputs, a full device, a closed pipe and a
// signal during -o are the tools suite's; how a run ends is in
// process_end_test.cpp, what -o does with each target in
// output_files_test.cpp; these are the rest.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "run_icvconv.h"

namespace icv::test {
namespace {

using Args = std::vector<std::string>;

constexpr uid_t NOBODY = 65534;

// A way to run icvconv as a user without privileges: directly when we are
// not root, through setpriv as nobody when we are. `why` says what is
// missing when there is no way.
struct Unprivileged {
  bool ok = false;
  std::string why;
  std::string program;
  Args prefix;
};

// Starts u.program with `args` (after u.prefix): icvconv itself, or setpriv.
pid_t spawn_unprivileged(const Unprivileged& u, const Args& args, int in, int out, int err) {
  if (u.program == kIcvconv) return spawn_icvconv(args, in, out, err);
  Args command = {u.program};
  command.insert(command.end(), args.begin(), args.end());
  return spawn_command(command, in, out, err);
}

Unprivileged unprivileged() {
  if (geteuid() != 0) return {true, "", kIcvconv, {}};
  const std::string setpriv = "/usr/bin/setpriv";
  if (access(setpriv.c_str(), X_OK) != 0) {
    return {false, "running as root, and " + setpriv + " is missing to drop privileges", "", {}};
  }
  // setpriv is the host's: it starts icvconv through the emulator on a
  // cross build.
  Unprivileged u{true, "", setpriv,
                 {"--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                  "--clear-groups"}};
  for (const std::string& word : target_command(kIcvconv)) u.prefix.push_back(word);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  Args args = u.prefix;
  args.push_back("--version");
  const Exit e = wait_for(spawn_unprivileged(u, args, null, null, null));
  close(null);
  if (e.status != 0) {
    return {false, "running as root, and user " + std::to_string(NOBODY) +
                       " cannot run " + kIcvconv + " through setpriv",
            "", {}};
  }
  return u;
}

RunResult run_as(const Unprivileged& u, const Args& args, const TempDir& io) {
  Args all = u.prefix;
  all.insert(all.end(), args.begin(), args.end());
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open((io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = spawn_unprivileged(u, all, in, out, err);
  close(in);
  close(out);
  close(err);
  const Exit e = wait_for(pid);
  return {e.status, read_file(io / "stdout"), read_file(io / "stderr")};
}

std::string be_text(const std::vector<std::uint32_t>& chars) {
  std::string s;
  for (std::uint32_t c : chars) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(c >> shift);
  }
  return s;
}

TEST(Faults, UnreadableInputIsAnIoError) {
  const Unprivileged u = unprivileged();
  if (!u.ok) GTEST_SKIP() << u.why;
  TempDir dir;
  TempDir io;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string input = dir / "secret.ucs4";
  write_file(input, be_text({'A'}));
  ASSERT_EQ(chmod(input.c_str(), 0), 0);
  const RunResult r = run_as(u, {input}, io);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "icvconv: " + input + ": Permission denied\n");
  EXPECT_EQ(r.out, "");
}

TEST(Faults, NamedFifoFedSlowlyConvertsWhole) {
  if (!icv::test::threads_start_here()) GTEST_SKIP() << icv::test::kNoThreadsHere;
  TempDir dir;
  const std::string fifo = dir / "in.fifo";
  const std::string target = dir / "out.utf16";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Pieces of 1 to 7 bytes with pauses between them, so that reads end
  // inside characters and inside the input mark.
  const std::string input = std::string("\xFF\xFE\0\0", 4) + std::string("A\0\0\0\x00\xF6\x01\0B\0\0\0", 12);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawn_icvconv({"-o", target, fifo}, null, null, null);
  close(null);
  std::thread writer([&] {
    const int fd = open_fifo_for_child(fifo, pid);
    for (std::size_t pos = 0, step = 1; fd >= 0 && pos < input.size(); pos += step, step = step % 7 + 1) {
      const std::size_t n = std::min(step, input.size() - pos);
      if (write(fd, input.data() + pos, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (fd >= 0) close(fd);
  });
  const Exit e = wait_for(pid);
  writer.join();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(read_file(target), std::string("\xFE\xFF\0A\xD8\x3D\xDE\0\0B", 10));
}

// The text before the cut: plain characters, a surrogate pair, and the
// start of something that looks like a hex escape, which the restore
// options must hold back and then give up at the end.
const std::vector<std::uint32_t> kBeforeCut = {'H', 'i', 0x1F600, 'I', 'L', '-', '-', '4'};

std::string stream_bytes(bool little_endian, std::size_t trailing) {
  std::string s = little_endian ? std::string("\xFF\xFE\0\0", 4) : std::string();
  std::vector<std::uint32_t> chars = kBeforeCut;
  chars.push_back('Z');
  for (std::uint32_t c : chars) {
    for (int b = 0; b < 4; ++b) s += static_cast<char>(c >> (little_endian ? 8 * b : 24 - 8 * b));
  }
  return s.substr(0, s.size() - 4 + trailing);
}

std::string expected_before_cut() {
  return std::string("\xFE\xFF\0H\0i\xD8\x3D\xDE\0\0I\0L\0-\0-\0" "4", 20);
}

TEST(Faults, InputEndingInsideACharacterUnderEveryOption) {
  const std::vector<Args> illegal = {{}, {"--illegal", "stop"}, {"--illegal", "skip"},
                                     {"--illegal", "hex"}, {"--illegal", "replace"}, {"-c"}};
  const std::vector<Args> out_of_range = {{}, {"--out-of-range", "skip"}, {"--out-of-range", "hex"}};
  const std::vector<Args> restore = {{}, {"--restore", "IL"}, {"--restore", "NI"},
                                     {"--restore", "IL", "--restore", "NI"}};
  enum class Sink { standard_output, file, check };
  TempDir io;
  const std::string input = io / "cut.ucs4";
  const std::string target = io / "out.utf16";
  int run = 0;
  for (const Args& ill : illegal) {
    for (const Args& oor : out_of_range) {
      // -c is both skips at once and takes no --out-of-range beside it.
      if (ill == Args{"-c"} && !oor.empty()) continue;
      for (const Args& res : restore) {
        for (Sink sink : {Sink::standard_output, Sink::file, Sink::check}) {
          for (bool le : {false, true}) {
            const std::size_t trailing = 1 + static_cast<std::size_t>(run++ % 3);
            const std::string bytes = stream_bytes(le, trailing);
            write_file(input, bytes);
            write_file(target, "old");
            Args args = ill;
            args.insert(args.end(), oor.begin(), oor.end());
            args.insert(args.end(), res.begin(), res.end());
            if (sink == Sink::file) args.insert(args.end(), {"-o", target});
            if (sink == Sink::check) args.push_back("--check");
            args.push_back(input);
            std::string shown;
            for (const std::string& a : args) shown += a + " ";
            SCOPED_TRACE(shown);

            const RunResult r = run_icvconv(args);
            const bool replaced = !ill.empty() && ill.back() == "replace";
            const std::string full = expected_before_cut() + (replaced ? "\xFF\xFD" : "");
            const std::string out = sink == Sink::file ? read_file(target) : r.out;
            if (replaced) {
              EXPECT_EQ(r.status, 0) << r.err;
              EXPECT_EQ(r.err, "icvconv: warning: " + input +
                                   ": a character cut off at the end (" +
                                   std::to_string(trailing) + " byte" +
                                   (trailing == 1 ? "" : "s") + ") replaced by U+FFFD\n");
              EXPECT_EQ(out, sink == Sink::check ? "" : full);
            } else {
              EXPECT_EQ(r.status, 1);
              EXPECT_EQ(r.err, "icvconv: " + input + ": incomplete character at the end: " +
                                   std::to_string(trailing) + " trailing byte" +
                                   (trailing == 1 ? "" : "s") + " at byte " +
                                   std::to_string(bytes.size() - trailing) + "\n");
              // Standard output has what came before; a file is left alone.
              const std::string want = sink == Sink::standard_output ? expected_before_cut()
                                       : sink == Sink::file        ? "old"
                                                                   : "";
              EXPECT_EQ(out, want);
            }
            if (sink == Sink::file) {
              EXPECT_EQ(io.entries().size(), 2u) << "a temporary file was left behind";
            }
          }
        }
      }
    }
  }
}

TEST(Faults, TwoGibSparseInputInBoundedMemory) {
  TempDir dir;
  const std::string input = dir / "sparse.ucs4";
  constexpr off_t SIZE = off_t{2} << 30;
  {
    const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, SIZE), 0);
    close(fd);
  }
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv({"--stats", input}, in, out, err);
  close(in);
  close(out);
  close(err);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // 2^29 NUL characters in, the mark and 2^29 units out.
  EXPECT_EQ(read_file(dir / "err"),
            "icvconv: " + input + ": in 536870912 characters (2147483648 bytes), out "
            "536870912 characters (1073741826 bytes), 0 non-identical\n");
  // A few buffers of a fraction of a mebibyte, whatever the input's size;
  // sanitizer runtimes add their own shadow and quarantine.
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "peak resident set " << usage.ru_maxrss << " KiB";
}

}  // namespace
}  // namespace icv::test
