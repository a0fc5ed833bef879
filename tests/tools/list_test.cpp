// SPDX-License-Identifier: MIT
// `icvconv -l` runs no code of the files it lists: modules whose
// constructors would end the listing, block it or leave a mark are listed
// like any module, and a damaged file is shown as refused with the reason,
// as it is when a conversion asks for it by name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "run_icvconv.h"

namespace icv::test {
namespace {

// Runs `icvconv -l` over `dir` and gives its standard output; a run that
// has not ended after `limit` is killed and reported.
std::string list_or_kill(const std::string& dir, const std::string& marker,
                         std::chrono::seconds limit) {
  TempDir io;
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv({"-l"}, in, out, out,
                                  {"ICV_MODULE_PATH=" + dir, "ICV_FAKE_MARKER=" + marker});
  close(in);
  close(out);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      ADD_FAILURE() << "icvconv -l did not end";
      return read_file(io / "out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
      << "status " << raw << "\n" << read_file(io / "out");
  return read_file(io / "out");
}

TEST(List, RunsNoCodeOfTheFilesItLists) {
  TempDir dir;
  const std::string fake = std::string(ICV_FAKE_MODULES_DIR) + "/constructors/";
  for (const char* name : {"CTOR-EXIT+X.so", "CTOR-BLOCK+X.so", "CTOR-MARK+X.so"}) {
    std::filesystem::copy_file(fake + name, dir / name);
  }
  const std::string real =
      read_file(std::string(ICV_TEST_MODULE_DIR) + "/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so");
  // Cut inside its loadable segments: mapping it would end in SIGBUS. A
  // fixed 8 KiB lies past the headers and inside the code of any build;
  // a share of the file's size does not (debug info outweighs the code by
  // a ratio that moves with every change of the code).
  const std::size_t cut = std::min<std::size_t>(real.size() / 2, 8192);
  write_file(dir / "CUT+X.so", real.substr(0, cut));
  const std::string marker = dir / "marker";

  const std::string listing = list_or_kill(dir.path(), marker, std::chrono::seconds(20));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a constructor ran";
  for (const char* name : {"CTOR-BLOCK+X.so", "CTOR-EXIT+X.so", "CTOR-MARK+X.so"}) {
    EXPECT_NE(listing.find(dir / name + ": version 1\n"), std::string::npos)
        << name << "\n" << listing;
  }
  EXPECT_NE(listing.find(dir / "CUT+X.so" +
                         ": refused (truncated or damaged: a loadable segment lies past "
                         "the end of the " +
                         std::to_string(cut) + "-byte file)\n"),
            std::string::npos)
      << listing;
}

TEST(List, ConvertingWithACutModuleIsRefusedNotKilled) {
  TempDir dir;
  const std::string real =
      read_file(std::string(ICV_TEST_MODULE_DIR) + "/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so");
  // Cut inside the code, as in the listing test above.
  const std::size_t cut = std::min<std::size_t>(real.size() / 2, 8192);
  write_file(dir / "CUT+X.so", real.substr(0, cut));
  const RunResult r = run_icvconv({"-f", "cut", "-t", "x"}, "", {"ICV_MODULE_PATH=" + dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "icvconv: refused module " + dir / "CUT+X.so" +
                       ": truncated or damaged: a loadable segment lies past the end of "
                       "the " + std::to_string(cut) + "-byte file\n");
}

}  // namespace
}  // namespace icv::test
