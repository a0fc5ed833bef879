// SPDX-License-Identifier: MIT
// What `-o` does with each kind of target: descriptors and streams are
// written directly; a file the user could not open for writing is refused
// before anything is converted; a replaced file keeps its owner, group and
// mode (written in place where a new file could not have them); where a
// rename cannot replace the file that was named, the complete result is
// written into that file.
// Most cases need root, to make files of other users and to run icvconv as
// user nobody.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace icv::test {
namespace {

using Args = std::vector<std::string>;

// Converts without error; its expected output is the fixture mixed.utf16.
const std::string kValid = kFixtures + "/mixed_be.ucs4";
// Ends a conversion with status 1, so a test can tell a failure while converting from a refusal
// beforehand, which ends with status 3.
const std::string kIllegal = kFixtures + "/illegal.ucs4";

// The names are sorted because directory_iterator gives them in no fixed order, and the callers
// compare whole lists. A plain path is taken so that subdirectories can be listed as well.
std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target; the link test needs
// this to see that the link is still there.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

// The owner is set before the mode because chown clears set-user-ID and set-group-ID bits: in the
// other order a file asked for with 04755 would end up as 0755. Setting the mode with chmod also
// keeps the umask out of it. With the default owner 0 this needs root and throws otherwise.
void make_file(const std::string& path, const std::string& data, mode_t mode,
               uid_t uid = 0, gid_t gid = 0) {
  write_file(path, data);
  if (chown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot set up " + path);
  }
}

RunResult run_as_nobody(const Args& args, const std::vector<std::string>& env = {}) {
  ChildSetup s;
  s.args = args;
  s.as_nobody = true;
  s.env = env;
  return run_child(s);
}

TEST(OutputFiles, DescriptorsAndStreamsAreWrittenDirectly) {
  ICV_SKIP_UNLESS_FORKED_CHILDREN_RUN();
  for (bool socket : {false, true}) {
    for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1"}) {
      SCOPED_TRACE(std::string(socket ? "socket " : "pipe ") + name);
      int fds[2];
      // In both cases the child writes to fds[1] and the test reads from fds[0]. The socket is the
      // harder case: Linux cannot open a socket again through /dev/stdout or /dev/fd/1, so those
      // names work only if the inherited descriptor itself is used.
      ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                       : pipe2(fds, O_CLOEXEC),
                0);
      // An empty working directory, so that a file created under a relative name such as "-" would
      // show up.
      TempDir cwd;
      ChildSetup s;
      s.args = {"-o", name, kValid};
      s.out = fds[1];
      s.cwd = cwd.path();
      const RunResult r = run_child(s);
      // The test's own copy of the writing end must be closed before the loop below, or read would
      // wait for ever instead of reporting the end. The child has already ended by now, so its
      // whole output has to fit in the buffer of the pipe or socket.
      close(fds[1]);
      std::string got;
      char buf[4096];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
      close(fds[0]);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(got, fixture("mixed.utf16"));
      EXPECT_TRUE(cwd.entries().empty()) << "a file was created for " << name;
    }
  }
}

TEST(OutputFiles, TargetsTheUserCannotOpenForWritingAreRefusedFirst) {
  const std::string why = nobody_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  // Lets user nobody create and rename files here, so a refusal can only come from the target
  // itself and not from its directory.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // Owned by nobody but without a write bit: a rename could replace it, yet opening it for writing
  // fails.
  make_file(dir / "read-only", "old", 0444, NOBODY, NOBODY);
  make_file(dir / "root's", "old", 0644);
  ASSERT_EQ(symlink("root's", (dir / "link").c_str()), 0);
  // lchown changes the link and not the file it leads to. Nobody owns the link, but the target is
  // still root's with mode 0644, and that is what must decide.
  ASSERT_EQ(lchown((dir / "link").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(mkdir((dir / "directory").c_str(), 0777), 0);
  const std::vector<std::string> before = sorted_entries(dir.path());
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {{"read-only", "Permission denied"},
                        {"root's", "Permission denied"},
                        {"link", "Permission denied"},
                        {"directory", "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input holds an illegal character: a refusal found only after
    // converting would end with status 1.
    const RunResult r = run_as_nobody({"-o", dir / c.name, kIllegal});
    EXPECT_EQ(r.status, 3);
    // The whole of standard error is compared, so a further message, such as one about the illegal
    // character, would fail the test.
    EXPECT_EQ(r.err, "icvconv: " + (dir / c.name) + ": " + c.reason + "\n");
    EXPECT_EQ(sorted_entries(dir.path()), before);
  }
  EXPECT_EQ(read_file(dir / "read-only"), "old");
  EXPECT_EQ(read_file(dir / "root's"), "old");
  // A replacement made by nobody would belong to nobody, so owner 0 shows that root's file is
  // still the one in place.
  EXPECT_EQ(stat_of(dir / "root's").st_uid, 0u);
}

TEST(OutputFiles, LinkPlantedInAStickyDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  std::string guard;
  {
    std::ifstream f("/proc/sys/fs/protected_symlinks");
    std::getline(f, guard);
  }
  // A file that cannot be read leaves the string empty, which also skips the test and is shown as
  // "unknown".
  if (guard != "1") {
    GTEST_SKIP() << "fs.protected_symlinks is " << (guard.empty() ? "unknown" : guard)
                 << " here: the kernel does not guard links in sticky directories";
  }
  TempDir shared;
  TempDir victim;
  // The kernel's guard covers sticky directories that everyone can write to. There it refuses to
  // follow a link whose owner is neither the user following it nor the owner of the directory, and
  // this holds for root too.
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  make_file(victim / "passwd", "precious", 0644);
  // One link leads to an existing file and one to a missing name, so both overwriting and creating
  // through the link are tried.
  for (const std::string target : {"passwd", "new"}) {
    SCOPED_TRACE(target);
    const std::string link = shared / ("to-" + target);
    ASSERT_EQ(symlink((victim / target).c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), NOBODY, NOBODY), 0);
    const RunResult r = run_icvconv({"-o", link, kValid});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "icvconv: " + link + ": Permission denied\n");
  }
  EXPECT_EQ(read_file(victim / "passwd"), "precious");
  EXPECT_EQ(sorted_entries(victim.path()), std::vector<std::string>{"passwd"});
  EXPECT_EQ(sorted_entries(shared.path()), (std::vector<std::string>{"to-new", "to-passwd"}));
}

TEST(OutputFiles, LinksLeadToTheFileTheKernelOpens) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
  write_file(dir / "b/real", "old");
  struct Case {
    std::string link;
    std::string target;  // as the link says it
    std::string file;    // what must hold the output
  };
  // Targets are relative to the directory of the link, not to the working directory: "../b/real"
  // in a/relative means b/real. The order matters, as a/chain leads through the a/relative made in
  // the case before it, and b/new must stay missing until the last case.
  const Case cases[] = {{"a/relative", "../b/real", "b/real"},
                        {"a/chain", "relative", "b/real"},
                        {"a/dangling", "../b/new", "b/new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(symlink(c.target.c_str(), (dir / c.link).c_str()), 0);
    // A failed conversion changes nothing, not even a dangling link's
    // missing target.
    RunResult r = run_icvconv({"-o", dir / c.link, kIllegal});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sorted_entries(dir / "b"), std::vector<std::string>{"real"});
    r = run_icvconv({"-o", dir / c.link, kValid});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / c.file), fixture("mixed.utf16"));
    // The output must go to the target; renaming a new file over the link itself would leave a
    // regular file here.
    EXPECT_TRUE(S_ISLNK(stat_of(dir / c.link).st_mode));
    // Puts back the old contents, so that the next case cannot pass on output left by this one.
    write_file(dir / "b/real", "old");
  }
  EXPECT_EQ(sorted_entries(dir / "a"), (std::vector<std::string>{"chain", "dangling", "relative"}));
  EXPECT_EQ(sorted_entries(dir / "b"), (std::vector<std::string>{"new", "real"}));
}

TEST(OutputFiles, ReplacementKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  // Three of the modes carry set-user-ID or set-group-ID bits, which a later chown would clear.
  // They show whether the mode still holds after the owner and group are in place.
  const Case cases[] = {{NOBODY, NOBODY, 04755}, {0, 42, 0640},
                        {NOBODY, 0, 02775}, {1234, 5678, 06600}};
  for (const Case& c : cases) {
    // The mode is shown in decimal: 04755 appears as 2541.
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " +
                 std::to_string(c.mode));
    TempDir dir;
    const std::string file = dir / "file";
    make_file(file, "old", c.mode, c.uid, c.gid);
    const RunResult r = run_icvconv({"-o", file, kValid});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
    const struct stat st = stat_of(file);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    // The mask 07777 keeps the permission, set-ID and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
  }
}

// A new file would belong to the runner, not to the file's owner: the file
// is written in place, keeps its owner, and the kernel drops its set-user-ID
// bit as it does for any write by another user.
TEST(OutputFiles, AnotherUsersFileKeepsItsOwner) {
  const std::string why = nobody_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string file = dir / "file";
  make_file(file, "old", 04666);
  // Taken before the run: the same inode afterwards proves that the file was written and not
  // replaced by a new one.
  const ino_t ino = stat_of(file).st_ino;
  const RunResult r = run_as_nobody({"-o", file, kValid});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
  const struct stat st = stat_of(file);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// Where a rename cannot replace the named file, the file itself is written
// once the conversion is complete: the same inode, with new contents; a
// failed conversion leaves it alone, and no temporary stays anywhere.
void expect_written_in_place(const std::string& file, const std::string& dir,
                             const std::string& spare,
                             const std::function<RunResult(const Args&)>& run,
                             const std::string& other_name = "") {
  const struct stat before = stat_of(file);
  const std::vector<std::string> entries = sorted_entries(dir);
  // The failing run has to come first, while the file still holds "old"; after a successful run
  // there would be no old contents to check.
  RunResult r = run({"-o", file, kIllegal});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_file(file), "old");
  r = run({"-o", file, kValid});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
  // An empty name means that the file has no second name to check.
  if (!other_name.empty()) {
    EXPECT_EQ(read_file(other_name), fixture("mixed.utf16"));
  }
  const struct stat after = stat_of(file);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  // Compares the full mode, so callers must pass files without set-ID bits, which the kernel may
  // drop when the file is written.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(sorted_entries(dir), entries);
  // Callers point TMPDIR at this directory, so a temporary made there must be gone as well.
  EXPECT_TRUE(sorted_entries(spare).empty());
}

TEST(OutputFiles, WrittenInPlaceWhereARenameCannotReplace) {
  const std::string why = nobody_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir spare;  // $TMPDIR
  // Nobody must be able to create temporaries here too, not only root.
  ASSERT_EQ(chmod(spare.path().c_str(), 01777), 0);
  const std::vector<std::string> env = {"TMPDIR=" + spare.path()};
  const auto as_nobody = [&](const Args& a) { return run_as_nobody(a, env); };
  const auto as_root = [&](const Args& a) { return run_icvconv(a, "", env); };
  {
    SCOPED_TRACE("several hard links");
    TempDir dir;
    make_file(dir / "one", "old", 0644);
    ASSERT_EQ(link((dir / "one").c_str(), (dir / "two").c_str()), 0);
    // A rename would give "one" a new inode and leave "two" with the old text; reading "two"
    // checks that both names still share one file.
    expect_written_in_place(dir / "one", dir.path(), spare.path(), as_root, dir / "two");
  }
  {
    SCOPED_TRACE("writable file in a read-only directory");
    TempDir dir;
    // The directory is root's, so nobody can neither create a temporary beside the file nor rename
    // over it, although the file's mode 0666 allows writing.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    make_file(dir / "file", "old", 0666);
    expect_written_in_place(dir / "file", dir.path(), spare.path(), as_nobody);
  }
  {
    SCOPED_TRACE("another user's file in a sticky directory");
    TempDir dir;
    // In a sticky directory nobody can create files but cannot rename over one owned by root, so a
    // temporary beside the target can be made and still not take its place.
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    make_file(dir / "file", "old", 0666);
    expect_written_in_place(dir / "file", dir.path(), spare.path(), as_nobody);
  }
}

TEST(OutputFiles, BindMountedFileIsWrittenInPlace) {
  TempDir dir;
  TempDir spare;
  make_file(dir / "source", "old", 0644);
  // A file can only be mounted on an existing file. The kernel refuses a rename onto a mount
  // point, which is why this target has to be written in place.
  write_file(dir / "mounted", "");
  if (mount((dir / "source").c_str(), (dir / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
  }
  expect_written_in_place(dir / "mounted", dir.path(), spare.path(), [&](const Args& a) {
    return run_icvconv(a, "", {"TMPDIR=" + spare.path()});
  });
  // Unmounted before the source is read, so the check below sees the source file by itself, and
  // before the temporary directory is cleaned up, as a mount point cannot be removed. MNT_DETACH
  // takes the mount away even if it is still busy.
  EXPECT_EQ(umount2((dir / "mounted").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(read_file(dir / "source"), fixture("mixed.utf16"));
}

TEST(OutputFiles, FilesystemRefusingModeChangesStillGetsTheOutput) {
  ICV_SKIP_UNLESS_FORKED_CHILDREN_RUN();
  TempDir dir;
  write_file(dir / "old", "old");
  // Covers both an existing target, whose mode would be carried over, and a new one.
  for (const std::string name : {"old", "new"}) {
    SCOPED_TRACE(name);
    ChildSetup s;
    s.args = {"-o", dir / name, kValid};
    s.refuse_mode_changes = true;
    const RunResult r = run_child(s);
    // Status 126 is taken to mean that the filter could not be set up in the child, so the test is
    // skipped and not failed.
    if (r.status == 126) {
      GTEST_SKIP() << (emulated() ? "a seccomp filter cannot tell the target's system calls under qemu-user"
                                  : "cannot install a seccomp filter here");
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / name), fixture("mixed.utf16"));
  }
  EXPECT_EQ(sorted_entries(dir.path()), (std::vector<std::string>{"new", "old"}));
}

TEST(OutputFiles, NamesUpToTheLongestAFileCanHave) {
  // 255 bytes is the longest file name Linux allows. A temporary named after the target plus a
  // suffix would not fit: 250 bytes leave room for only 5 more, and 255 for none.
  for (std::size_t length : {240u, 250u, 255u}) {
    for (bool exists : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (exists ? " existing" : " new"));
      TempDir dir;
      const std::string file = dir / std::string(length, 'n');
      if (exists) write_file(file, "old");
      const RunResult r = run_icvconv({"-o", file, kValid});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
      // Exactly one entry means that the output took the target's name and no temporary was left
      // beside it.
      EXPECT_EQ(dir.entries().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace icv::test
