// SPDX-License-Identifier: MIT
// Where output goes and what a failure leaves behind: -o replaces a file
// only after a complete conversion, a full disk is reported, a closed pipe
// ends the run quietly, and an interrupt leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "run_icvconv.h"

namespace icv::test {
namespace {

// More valid text than one read buffer holds, so that a failure comes after
// output has been written.
std::string long_valid_text() {
  std::string one;
  for (int i = 0; i < 100000; ++i) one += std::string("\0\0\0a", 4);
  return one;
}

TEST(Output, FileIsReplacedOnlyAfterFullSuccess) {
  TempDir dir;
  const std::string target = dir / "out.utf16";
  write_file(target, "old contents");
  chmod(target.c_str(), 0640);

  // Failure far into the input: the old file stays, no temporary is left.
  write_file(dir / "bad.ucs4", long_valid_text() + fixture("illegal.ucs4"));
  RunResult r = run_icvconv({"-o", target, dir / "bad.ucs4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(target), "old contents");
  EXPECT_EQ(dir.entries().size(), 2u);

  // Success replaces it and keeps its permission bits.
  r = run_icvconv({"-o", target, kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(target), fixture("mixed.utf16"));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(Output, FailedConversionCreatesNoNewFile) {
  TempDir dir;
  const RunResult r =
      run_icvconv({"-o", dir / "new.utf16", kFixtures + "/illegal.ucs4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Output, OutputMayNameAnInput) {
  TempDir dir;
  const std::string file = dir / "text";
  write_file(file, fixture("mixed_le_mark.ucs4"));
  const RunResult r = run_icvconv({"-o", file, file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
}

TEST(Output, LinkIsFollowedAndItsTargetReplaced) {
  TempDir dir;
  write_file(dir / "real", "old");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  const RunResult r = run_icvconv({"-o", dir / "link", kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real"), fixture("mixed.utf16"));
}

TEST(Output, MissingDirectoryIsAnIoError) {
  struct Case {
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent-dir/out",
       "icvconv: /nonexistent-dir/out: the directory /nonexistent-dir does not exist\n"},
      {"nonexistent_dir/", "icvconv: nonexistent_dir/: the directory does not exist\n"},
      {"/nonexistent-dir/.", "icvconv: /nonexistent-dir/.: the directory does not exist\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_icvconv({"-o", c.out, kFixtures + "/mixed_be.ucs4"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.message);
  }
  // An existing one is refused as the kernel refuses it.
  const RunResult r = run_icvconv({"-o", "/tmp/", kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(r.err, "icvconv: /tmp/: Is a directory\n");
}

// A descriptor that is not open is not a name to create.
TEST(Output, ClosedDescriptorIsABadDescriptor) {
  for (const std::string name : {"/dev/fd/9", "/proc/self/fd/9"}) {
    const RunResult r = run_icvconv({"-o", name, kFixtures + "/mixed_be.ucs4"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "icvconv: " + name + ": Bad file descriptor\n");
  }
}

TEST(Output, FullDeviceIsReported) {
  // Through -o naming the device, and through standard output.
  RunResult r = run_icvconv({"-o", "/dev/full", kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "icvconv: /dev/full: write error: No space left on device\n");

  TempDir io;
  const int in = open((kFixtures + "/mixed_be.ucs4").c_str(), O_RDONLY | O_CLOEXEC);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv({}, in, full, err);
  close(in);
  close(full);
  close(err);
  EXPECT_EQ(wait_for(pid).status, 3);
  EXPECT_EQ(read_file(io / "err"),
            "icvconv: standard output: write error: No space left on device\n");
}

TEST(Output, ClosedPipeEndsQuietly) {
  TempDir io;
  write_file(io / "big", std::string(8 << 20, '\0'));
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const int in = open((io / "big").c_str(), O_RDONLY | O_CLOEXEC);
  const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv({}, in, pipe_fds[1], err);
  close(in);
  close(err);
  close(pipe_fds[1]);
  char head[10];
  ASSERT_EQ(read(pipe_fds[0], head, sizeof head), 10);
  close(pipe_fds[0]);
  const Exit e = wait_for(pid);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(read_file(io / "err"), "");
}

TEST(Output, InterruptLeavesNoTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    const std::string target = dir / "out";
    write_file(target, "old");
    // Input from a pipe that stays open, so the run is in progress when the
    // signal comes.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn_icvconv({"-o", target}, pipe_fds[0], devnull, devnull);
    close(pipe_fds[0]);
    close(devnull);
    const std::string chunk = fixture("mixed_be.ucs4");
    ASSERT_EQ(write(pipe_fds[1], chunk.data(), chunk.size()),
              static_cast<ssize_t>(chunk.size()));
    // Wait until the temporary file exists.
    for (int i = 0; i < 500 && dir.entries().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(dir.entries().size(), 2u);
    kill(pid, sig);
    const Exit e = wait_for(pid);
    close(pipe_fds[1]);
    EXPECT_EQ(e.signal, sig);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
  }
}

}  // namespace
}  // namespace icv::test
