// SPDX-License-Identifier: MIT
// How an icvconv run ends when its surroundings are hostile: standard
// descriptors closed at start, signals during `-o`, an address space too
// small to run in, and several inputs of which some cannot be opened. In
// every case the file named by `-o` is either untouched or complete, and
// no temporary file stays behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace icv::test {
namespace {

using Args = std::vector<std::string>;

bool wait_for_entries(const TempDir& dir, std::size_t n) {
  for (int i = 0; i < 1000 && dir.entries().size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return dir.entries().size() >= n;
}

// Placeholders in a case's arguments.
const std::string kOut = "{out}";
const std::string kIn = "{in}";

TEST(ProcessEnd, ClosedStandardDescriptorsAreNeverTakenForFiles) {
  ICV_SKIP_UNLESS_FORKED_CHILDREN_RUN();
  struct Case {
    int closed;
    Args args;
    int status;
    std::string err;
    bool out_converted;  // else the old contents stay
  };
  const Case cases[] = {
      // The default input and `-` on a closed standard input fail.
      {0, {"-o", kOut}, 3, "icvconv: standard input: Bad file descriptor\n", false},
      {0, {"-o", kOut, "-"}, 3, "icvconv: standard input: Bad file descriptor\n", false},
      {0, {"-o", kOut, kIn}, 0, "", true},
      // Nothing but the converted text reaches the file.
      {2, {"--stats", "-o", kOut, kIn}, 0, "", true},
      {1, {"-o", kOut, kIn}, 0, "", true},
      // Output for a closed standard output fails before converting.
      {1, {kIn}, 3, "icvconv: standard output: Bad file descriptor\n", false},
      {1, {"-o", "-", kIn}, 3, "icvconv: standard output: Bad file descriptor\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string out = dir / "out";
    write_file(out, "old");
    ChildSetup s;
    for (const std::string& a : c.args) {
      s.args.push_back(a == kOut ? out : a == kIn ? kFixtures + "/mixed_be.ucs4" : a);
    }
    std::string shown = "closed " + std::to_string(c.closed) + ":";
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    TempDir io;
    const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    s.err = err;
    (c.closed == 0 ? s.in : c.closed == 1 ? s.out : s.err) = CLOSED;
    const RunResult r = run_child(s);
    close(err);
    EXPECT_EQ(r.status, c.status);
    if (c.closed != 2) {
      EXPECT_EQ(read_file(io / "err"), c.err);
    }
    EXPECT_EQ(read_file(out), c.out_converted ? fixture("mixed.utf16") : "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
  }
}

TEST(ProcessEnd, EverySignalThatEndsTheRunRemovesTheTemporary) {
  ICV_SKIP_UNLESS_FORKED_CHILDREN_RUN();
  for (int sig : {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                  SIGPROF, SIGPWR, SIGRTMIN + 3}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::string target = dir / "out";
    write_file(target, "old");
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    ChildSetup s;
    s.args = {"-o", target};
    s.in = pipe_fds[0];
    const pid_t pid = start_child(s);
    close(pipe_fds[0]);
    const std::string chunk = fixture("mixed_be.ucs4");
    ASSERT_EQ(write(pipe_fds[1], chunk.data(), chunk.size()),
              static_cast<ssize_t>(chunk.size()));
    // The run is in progress while the pipe stays open.
    EXPECT_TRUE(wait_for_entries(dir, 2));
    kill(pid, sig);
    const Exit e = wait_for(pid);
    close(pipe_fds[1]);
    EXPECT_EQ(e.signal, sig);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
  }
}

TEST(ProcessEnd, FileSizeLimitRemovesTheTemporary) {
  ICV_SKIP_UNLESS_FORKED_CHILDREN_RUN();
  TempDir in_dir;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::string("\0\0\0a", 4);
  write_file(in_dir / "big.ucs4", text);
  TempDir dir;
  const std::string target = dir / "out";
  write_file(target, "old");
  ChildSetup s;
  s.args = {"-o", target, in_dir / "big.ucs4"};
  s.file_size = 64 * 1024;
  const RunResult r = run_child(s);
  EXPECT_EQ(r.status, -100 - SIGXFSZ) << r.err;
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
}

std::uint64_t vm_peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7));
  }
  return 0;
}

TEST(ProcessEnd, TooSmallAddressSpaceLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve far more address space than any limit tried here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitizer runtimes reserve far more address space than any limit tried here";
#endif
#endif
  // The limit would be the emulator's, whose address space holds the whole
  // of the target's and its own besides.
  if (emulated()) GTEST_SKIP() << "under qemu-user the address-space limit is the emulator's, not the program's";
  // The address space a run needs: measured while a run waits for input
  // with its output open.
  TempDir dir;
  const std::string target = dir / "out";
  write_file(target, "old");
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ChildSetup probe;
  probe.args = {"-o", target};
  probe.in = pipe_fds[0];
  const pid_t pid = start_child(probe);
  close(pipe_fds[0]);
  const bool started = wait_for_entries(dir, 2);
  const std::uint64_t needed = vm_peak_kib(pid);
  kill(pid, SIGTERM);
  wait_for(pid);
  close(pipe_fds[1]);
  ASSERT_TRUE(started);
  ASSERT_GT(needed, 2048u);

  // Limits from well below that to just above it. The smallest ones stop
  // the dynamic loader itself (status 127, and at some sizes a crash in
  // its own start-up), before any of icvconv runs. Above the last limit
  // where the loader gave up, icvconv fails wherever memory runs out
  // (building static objects, loading the module, the buffers) with a
  // message, never by a signal. No limit leaves a temporary file.
  struct Outcome {
    std::uint64_t kib;
    RunResult run;
  };
  std::vector<Outcome> outcomes;
  std::uint64_t last_loader_failure = 0;
  for (std::uint64_t kib = needed - 2048; kib <= needed + 64; kib += 8) {
    SCOPED_TRACE("address space " + std::to_string(kib) + " KiB");
    ChildSetup s;
    s.args = {"-o", target, kFixtures + "/mixed_be.ucs4"};
    s.address_space = static_cast<rlim_t>(kib * 1024);
    outcomes.push_back({kib, run_child(s)});
    const RunResult& r = outcomes.back().run;
    if (r.status == 127) last_loader_failure = kib;
    EXPECT_EQ(read_file(target), r.status == 0 ? fixture("mixed.utf16") : "old");
    if (r.status == 0) write_file(target, "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
  }
  std::set<int> statuses;
  for (const Outcome& o : outcomes) {
    if (o.kib <= last_loader_failure) continue;
    SCOPED_TRACE("address space " + std::to_string(o.kib) + " KiB");
    statuses.insert(o.run.status);
    EXPECT_TRUE(o.run.status == 0 || o.run.status == 2 || o.run.status == 3)
        << o.run.status << " " << o.run.err;
    if (o.run.status == 3) {
      EXPECT_EQ(o.run.err, "icvconv: out of memory\n");
    }
  }
  EXPECT_EQ(statuses.count(3), 1u) << "no limit made the run fail for want of memory";
  EXPECT_EQ(statuses.count(0), 1u) << "no limit was large enough for the run";
}

TEST(ProcessEnd, InputsThatCannotBeOpenedAreSkippedButCount) {
  const std::string in = kFixtures + "/mixed_be.ucs4";
  const std::string missing = "/nonexistent/file.ucs4";
  const std::string converted = fixture("mixed.utf16");
  const std::string missing_line = "icvconv: " + missing + ": No such file or directory\n";

  // To standard output: everything that could be read is converted.
  RunResult r = run_icvconv({in, missing, in});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, converted + converted);
  EXPECT_EQ(r.err, missing_line);

  // A conversion error still ends the run, with the worst status.
  r = run_icvconv({missing, kFixtures + "/illegal.ucs4", in});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, missing_line + "icvconv: " + kFixtures +
                       "/illegal.ucs4: illegal character 0x0000D800 at byte 8\n");

  // With -o nothing is kept unless every input converted.
  TempDir dir;
  const std::string target = dir / "out";
  write_file(target, "old");
  r = run_icvconv({"-o", target, in, missing, in});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, missing_line);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
}

}  // namespace
}  // namespace icv::test
