// SPDX-License-Identifier: MIT
// icvconv finds its modules from where it lies: a copy in an installed
// tree's bin directory uses that tree's module directory with no
// ICV_MODULE_PATH, and converts, unless that directory is writable by
// others, which anyone could have filled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "icv_module.h"
#include "run_icvconv.h"

namespace icv::test {
namespace {

namespace fs = std::filesystem;

RunResult run_program(const std::string& program,
                      const std::vector<std::string>& args,
                      const std::string& input) {
  TempDir io;
  write_file(io / "in", input);
  const int in = open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv(args, in, out, err, {"ICV_MODULE_PATH="}, program);
  close(in);
  close(out);
  close(err);
  const Exit e = wait_for(pid);
  return {e.status, read_file(io / "out"), read_file(io / "err")};
}

TEST(InstalledTree, ProgramUsesTheModulesBesideItUnlessOthersCanWriteThere) {
  TempDir tree;
  const fs::path bin = fs::path(tree.path()) / "bin";
  const fs::path modules =
      (bin / ICV_TEST_MODULE_DIR_FROM_BINDIR).lexically_normal();
  fs::create_directories(bin);
  fs::create_directories(modules);
  const std::string file = std::string(MODULE_NAME) + ".so";
  fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / file, modules / file);
  const std::string program = bin / "icvconv";
  fs::copy_file(kIcvconv, program);
  fs::permissions(program, fs::perms::owner_all);
  fs::permissions(modules, fs::perms::others_write, fs::perm_options::remove);

  const std::string listed = (modules / file).string() + ": version 1\n";
  RunResult r = run_program(program, {"-l"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("search path: " + modules.string(), 0), 0u) << r.out;
  EXPECT_NE(r.out.find(listed), std::string::npos) << r.out;
  r = run_program(program, {}, std::string("\0\0\0A", 4));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\xFE\xFF\0A", 4));

  fs::permissions(modules, fs::perms::others_write, fs::perm_options::add);
  r = run_program(program, {"-l"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find(modules.string()), std::string::npos) << r.out;
}

}  // namespace
}  // namespace icv::test
