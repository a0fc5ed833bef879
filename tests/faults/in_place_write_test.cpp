// SPDX-License-Identifier: MIT
// The write in place (where a rename cannot replace FILE) under signals and
// errors at several points of it, made with strace's fault injection: a
// signal that ends the run from outside takes effect only once FILE holds
// the whole output, an error keeps the complete temporary and names it,
// and no blocks stay claimed past the end of FILE.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"

namespace icv::test {
namespace {

using Args = std::vector<std::string>;

// 225,000 characters: the output (450,002 bytes) takes several 64 KiB
// writes when it is copied by pread and pwrite.
std::string big_input() {
  std::string text;
  for (int i = 0; i < 225000; ++i) {
    text += std::string("\0\0\0", 3) + static_cast<char>('A' + i % 26);
  }
  return text;
}

std::string expected_output(const std::string& input) {
  const RunResult r = run_icvconv({}, input);
  if (r.status != 0) throw std::runtime_error("icvconv failed: " + r.err);
  return r.out;
}

// Bytes allocated beyond the blocks that the file's size needs.
long long allocated_past_end(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  const long long block = st.st_blksize;
  const long long needed = (st.st_size + block - 1) / block * block;
  return static_cast<long long>(st.st_blocks) * 512 - needed;
}

struct Traced {
  Exit exit;
  std::string err;
};

// icvconv -o `target` `input` under strace with the given -e options; the
// run is a second name of `target`, so FILE is written in place.
Traced run_traced(const std::string& strace, const Args& injections,
                  const std::string& target, const std::string& input) {
  TempDir io;
  Args args = {"-qq", "-o", "/dev/null"};
  for (const std::string& i : injections) {
    args.push_back("-e");
    args.push_back(i);
  }
  args.insert(args.end(), {kIcvconv, "-o", target, input});
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv(args, null, null, err, {traced_sanitizer_options()}, strace);
  close(null);
  close(err);
  Exit e = wait_for(pid);
  // strace ends as its tracee did: by the same signal, or with 128 + it.
  if (e.signal == 0 && e.status > 128) e = {-1, e.status - 128};
  return {e, read_file(io / "err")};
}

class InPlaceWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    strace_ = usable_strace();
    if (strace_.empty()) GTEST_SKIP() << "strace is missing or cannot trace here";
    write_file(in_ / "big.ucs4", big_input());
    expected_ = expected_output(read_file(in_ / "big.ucs4"));
  }
  // A fresh FILE with a second name, so that only a write in place can
  // replace it.
  void make_target(const std::string& old) {
    std::filesystem::remove(dir_ / "file");
    std::filesystem::remove(dir_ / "link");
    write_file(dir_ / "file", old);
    ASSERT_EQ(link((dir_ / "file").c_str(), (dir_ / "link").c_str()), 0);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> e = dir_.entries();
    std::sort(e.begin(), e.end());
    return e;
  }

  std::string strace_;
  TempDir in_;
  TempDir dir_;
  std::string expected_;
};

TEST_F(InPlaceWrite, SignalsWaitUntilTheFileIsWhole) {
  const std::string cfr_refused = "inject=copy_file_range:error=EXDEV";
  struct Point {
    const char* what;
    std::vector<std::string> injections;  // {sig} stands for the signal
  };
  const Point points[] = {
      {"before the room is claimed", {"inject=fallocate:signal={sig}:when=1"}},
      {"at the first copy_file_range", {"inject=copy_file_range:signal={sig}:when=1"}},
      {"at the first pwrite", {cfr_refused, "inject=pwrite64:signal={sig}:when=1"}},
      {"at the third pwrite", {cfr_refused, "inject=pwrite64:signal={sig}:when=3"}},
      {"at the last pwrite", {cfr_refused, "inject=pwrite64:signal={sig}:when=7"}},
      {"at the final truncation", {cfr_refused, "inject=ftruncate:signal={sig}:when=1"}},
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    for (const Point& p : points) {
      for (const std::string& old : {std::string("old"), std::string(600000, 'o')}) {
        SCOPED_TRACE(std::string(strsignal(sig)) + " " + p.what + ", old size " +
                     std::to_string(old.size()));
        make_target(old);
        std::vector<std::string> injections;
        for (std::string i : p.injections) {
          const std::size_t at = i.find("{sig}");
          if (at != std::string::npos) i.replace(at, 5, std::to_string(sig));
          injections.push_back(i);
        }
        const Traced t = run_traced(strace_, injections, dir_ / "file", in_ / "big.ucs4");
        EXPECT_EQ(t.exit.signal, sig) << t.err;
        EXPECT_EQ(read_file(dir_ / "file"), expected_);
        EXPECT_EQ(read_file(dir_ / "link"), expected_);
        EXPECT_EQ(entries(), (std::vector<std::string>{"file", "link"}));
        EXPECT_LE(allocated_past_end(dir_ / "file"), 64 * 1024);
      }
    }
  }
}

// An error after FILE was changed keeps the complete output and says
// where; one before leaves FILE as it was. Neither leaves blocks claimed
// past the end of FILE, and a signal held meanwhile still lets the message
// out first.
TEST_F(InPlaceWrite, ErrorsKeepTheOutputAndClaimNothingPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> injections;
    bool touched;
    int signal;
  };
  const Case cases[] = {
      {"copy_file_range fails", {"inject=copy_file_range:error=EIO:when=1"}, true, 0},
      {"second pwrite fails",
       {"inject=copy_file_range:error=EXDEV", "inject=pwrite64:error=EIO:when=2"}, true, 0},
      {"the file's fsync fails, SIGTERM held",
       {"inject=pwrite64:signal=SIGTERM:when=2", "inject=copy_file_range:error=EXDEV",
        "inject=fsync:error=EIO:when=2"},
       true, SIGTERM},
      // As the kernel does past the file-size limit: the write fails and
      // raises SIGXFSZ, which must not end the run before the message.
      {"a write past the file-size limit",
       {"inject=copy_file_range:error=EXDEV", "inject=pwrite64:error=EFBIG:signal=SIGXFSZ:when=2"},
       true, 0},
      {"no room", {"inject=fallocate:error=ENOSPC:when=1"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_target("0123456789");
    const Traced t = run_traced(strace_, c.injections, dir_ / "file", in_ / "big.ucs4");
    EXPECT_EQ(t.exit.signal, c.signal) << t.err;
    if (c.signal == 0) {
      EXPECT_EQ(t.exit.status, 3) << t.err;
    }
    EXPECT_LE(allocated_past_end(dir_ / "file"), 64 * 1024);
    if (!c.touched) {
      EXPECT_NE(t.err.find("No space left on device"), std::string::npos) << t.err;
      EXPECT_EQ(read_file(dir_ / "file"), "0123456789");
      EXPECT_EQ(entries(), (std::vector<std::string>{"file", "link"}));
      continue;
    }
    const std::string tag = "the converted text is kept in ";
    const std::size_t at = t.err.find(tag);
    ASSERT_NE(at, std::string::npos) << t.err;
    const std::string kept = t.err.substr(at + tag.size(), t.err.find(')', at) - at - tag.size());
    EXPECT_EQ(read_file(kept), expected_);
    EXPECT_EQ(entries().size(), 3u);
    std::filesystem::remove(kept);
  }
}

}  // namespace
}  // namespace icv::test
