// SPDX-License-Identifier: MIT
// icvconv finds its modules from where it lies: a copy in an installed
// tree's bin directory uses that tree's module directory with no
// ICV_MODULE_PATH, and converts, unless another user could have put
// something there: a directory on the way that others may write, a link
// someone else made, a module file of another user or writable by others,
// or a program whose name no longer leads to the running file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

// `cmake --install build --prefix build/inst` puts an installed tree inside
// the build tree: its program searches its own modules first, the build
// tree's after them.
TEST(InstalledTree, ATreeInsideTheBuildTreeComesBeforeIt) {
  const fs::path build = fs::path(ICV_TEST_MODULE_DIR).parent_path().parent_path();
  std::string pattern = (build / "inst-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path top = pattern;
  const fs::path bin = top / "bin";
  const fs::path modules = (bin / ICV_TEST_MODULE_DIR_FROM_BINDIR).lexically_normal();
  fs::create_directories(bin);
  fs::create_directories(modules);
  const std::string file = std::string(MODULE_NAME) + ".so";
  fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / file, modules / file);
  fs::copy_file(kIcvconv, bin / "icvconv");
  const RunResult r = run_program(bin / "icvconv", {"-l"}, "");
  std::error_code ignored;
  fs::remove_all(top, ignored);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("search path: " + modules.string() + ":" + ICV_TEST_MODULE_DIR + ":", 0),
            0u)
      << r.out;
}

constexpr uid_t STRANGER = 61004;  // another user: an ID that names no one

// A copy of icvconv in TOP/bin with the module in TOP/lib/icv, where TOP is
// a fresh directory under the temporary directory.
struct Tree {
  TempDir top;
  fs::path bin = fs::path(top.path()) / "bin";
  fs::path modules = (bin / ICV_TEST_MODULE_DIR_FROM_BINDIR).lexically_normal();
  std::string file = std::string(MODULE_NAME) + ".so";
  std::string program = bin / "icvconv";

  Tree() {
    fs::create_directories(bin);
    fs::create_directories(modules);
    fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / file, modules / file);
    fs::copy_file(kIcvconv, program);
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
  bool searched() const {
    const RunResult r = run_program(program, {"-l"}, "");
    return r.out.find(modules.string()) != std::string::npos;
  }
};

TEST(InstalledTree, EveryComponentLinksAndTheModuleFileAreChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  struct Case {
    const char* what;
    void (*plant)(const Tree&);
  };
  const Case cases[] = {
      {"the tree's top is group-writable",
       [](const Tree& t) { chmod(t.top.path().c_str(), 0775); }},
      {"lib is another user's link to a trusted directory",
       [](const Tree& t) {
         const fs::path lib = t.modules.parent_path();
         fs::rename(lib, t.top / "real-lib");
         fs::create_directory_symlink(t.top / "real-lib", lib);
         lchown(lib.c_str(), STRANGER, STRANGER);
       }},
      {"lib is root's link to a root-owned group-writable set-GID directory",
       [](const Tree& t) {
         const fs::path lib = t.modules.parent_path();
         fs::rename(lib, t.top / "shared");
         chmod((t.top / "shared").c_str(), 02775);
         fs::create_directory_symlink("shared", lib);
       }},
      {"the module file belongs to another user",
       [](const Tree& t) {
         chown((t.modules / t.file).c_str(), STRANGER, STRANGER);
       }},
      {"the module file is writable by others",
       [](const Tree& t) { chmod((t.modules / t.file).c_str(), 0666); }},
      {"the module file is a link into a directory others can write",
       [](const Tree& t) {
         fs::create_directory(t.top / "drop");
         chmod((t.top / "drop").c_str(), 0777);
         const fs::path dropped = fs::path(t.top / "drop") / t.file;
         fs::rename(t.modules / t.file, dropped);
         fs::create_symlink(dropped, t.modules / t.file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    ASSERT_TRUE(t.searched());  // the tree as made is trusted
    c.plant(t);
    const RunResult r = run_program(t.program, {"-l"}, "");
    EXPECT_FALSE(r.out.find(t.modules.string() + "/" + t.file + ": version 1\n") !=
                 std::string::npos) << r.out;
    const RunResult conv = run_program(t.program, {}, std::string("\0\0\0A", 4));
    EXPECT_NE(conv.status, 0) << conv.out;
  }
}

// While icvconv starts, its file is unlinked and another user creates a
// file under the name /proc/self/exe then shows, "icvconv (deleted)", next
// to a module directory of theirs. strace holds the first readlink of
// /proc/self/exe back until that is done.
TEST(InstalledTree, AProgramUnlinkedWhileStartingTrustsNoOneForIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const std::string strace = usable_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is missing or cannot trace here";
  Tree t;
  fs::remove_all(t.modules.parent_path());
  fs::create_directories(t.modules);
  fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / t.file, t.modules / t.file);
  for (const fs::path& p : {t.modules.parent_path(), t.modules, t.modules / t.file}) {
    ASSERT_EQ(chown(p.c_str(), STRANGER, STRANGER), 0);
  }
  TempDir io;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv(
      {"-qq", "-o", "/dev/null", "-e", "inject=readlink:delay_enter=3000000:when=1",
       t.program, "-l"},
      null, out, null, {"ICV_MODULE_PATH=", traced_sanitizer_options()}, strace);
  close(null);
  close(out);
  // Once the traced child runs the copy, its file may go.
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" +
                               std::to_string(pid) + "/children";
  bool running = false;
  for (int i = 0; i < 400 && !running; ++i) {
    std::string child;
    try {
      child = read_file(children);
    } catch (const std::exception&) {
      break;
    }
    std::error_code ec;
    if (!child.empty()) {
      running = fs::read_symlink("/proc/" + child.substr(0, child.find(' ')) + "/exe", ec) ==
                t.program;
    }
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!running) {
    kill(pid, SIGKILL);
    wait_for(pid);
    GTEST_SKIP() << "cannot see strace's child in " << children;
  }
  fs::remove(t.program);
  const std::string planted = t.program + " (deleted)";
  write_file(planted, "");
  ASSERT_EQ(chown(planted.c_str(), STRANGER, STRANGER), 0);
  const Exit e = wait_for(pid);
  EXPECT_EQ(e.status, 0);
  const std::string listing = read_file(io / "out");
  EXPECT_NE(listing.find("search path: "), std::string::npos) << listing;
  EXPECT_EQ(listing.find(t.modules.string()), std::string::npos) << listing;
}

}  // namespace
}  // namespace icv::test
