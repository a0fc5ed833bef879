// SPDX-License-Identifier: MIT
// Who may read and write FILE after `-o` replaced it: exactly who could
// before. A POSIX ACL and other extended attributes are kept; a group the
// runner cannot give the new file makes icvconv write in place; a new file
// in a directory with a default ACL gives what the shell's `>` gives.
// Checked by opening the file as other users, not by reading mode bits.
// Needs root (to act as other users) and a filesystem with ACLs; the users
// are plain numeric IDs, no account is made.
#include <endian.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"

namespace icv::test {
namespace {

const std::string kValid = kFixtures + "/mixed_be.ucs4";

// Test users and groups: IDs that name no one on a stock system.
constexpr uid_t OWNER = 61001;  // owns the files, runs icvconv where noted
constexpr uid_t NAMED = 61002;  // named in the ACL
constexpr uid_t MEMBER = 61003; // a member of the file's group
constexpr uid_t OTHER = 61004;  // in the runner's own group only
constexpr gid_t FILE_GROUP = 61101;
constexpr gid_t OWNER_GROUP = 61102;
constexpr gid_t NO_GROUP = 61103;

struct Entry {
  unsigned tag;
  unsigned perm;
  unsigned id;
};

// An ACL as the kernel stores it in system.posix_acl_access/_default.
std::string acl_value(const std::vector<Entry>& entries) {
  std::string v(sizeof(posix_acl_xattr_header) + entries.size() * sizeof(posix_acl_xattr_entry),
                '\0');
  posix_acl_xattr_header h{htole32(POSIX_ACL_XATTR_VERSION)};
  std::memcpy(v.data(), &h, sizeof h);
  std::size_t at = sizeof h;
  for (const Entry& e : entries) {
    posix_acl_xattr_entry x{htole16(static_cast<__u16>(e.tag)),
                            htole16(static_cast<__u16>(e.perm)), htole32(e.id)};
    std::memcpy(v.data() + at, &x, sizeof x);
    at += sizeof x;
  }
  return v;
}

constexpr unsigned NONE = static_cast<unsigned>(ACL_UNDEFINED_ID);
constexpr unsigned RW = ACL_READ | ACL_WRITE;

struct Access {
  bool read;
  bool write;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Access& a) {
  return o << (a.read ? "r" : "-") << (a.write ? "w" : "-");
}

// What user `uid` in group `gid` (and no other) may do with `path`.
Access access_as(uid_t uid, gid_t gid, const std::string& path) {
  Access a{};
  for (int flags : {O_RDONLY, O_WRONLY}) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
          setresuid(uid, uid, uid) != 0) {
        _exit(2);
      }
      _exit(open(path.c_str(), flags | O_NOCTTY) >= 0 ? 0 : 1);
    }
    const Exit e = wait_for(pid);
    if (e.status == 2) throw std::runtime_error("cannot become user " + std::to_string(uid));
    (flags == O_RDONLY ? a.read : a.write) = e.status == 0;
  }
  return a;
}

RunResult run_as(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
  ChildSetup s;
  s.args = args;
  s.uid = uid;
  s.gid = gid;
  return run_child(s);
}

// Why the test cannot run here, or "".
std::string unavailable(const TempDir& dir) {
  if (geteuid() != 0) return "needs root to act as other users";
  // access_as() forks a child that becomes another user.
  if (!forked_children_run_here()) return kNoForkHere;
  const std::string probe = dir / "probe";
  write_file(probe, "");
  const std::string acl = acl_value({{ACL_USER_OBJ, RW, NONE}, {ACL_USER, RW, NAMED},
                                     {ACL_GROUP_OBJ, 0, NONE}, {ACL_MASK, RW, NONE},
                                     {ACL_OTHER, 0, NONE}});
  const bool ok = setxattr(probe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
                  setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  const int error = errno;
  unlink(probe.c_str());
  if (!ok) return "the filesystem of " + dir.path() + " keeps no ACL or attribute: " + std::strerror(error);
  return "";
}

TEST(AccessKept, AclAndAttributesSurviveTheReplacement) {
  TempDir dir;
  const std::string why = unavailable(dir);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir / "file";
  write_file(file, "old");
  ASSERT_EQ(chown(file.c_str(), OWNER, FILE_GROUP), 0);
  // Mode 0660 shows the mask as the group bits; the group itself has none.
  const std::string acl = acl_value({{ACL_USER_OBJ, RW, NONE}, {ACL_USER, RW, NAMED},
                                     {ACL_GROUP_OBJ, 0, NONE}, {ACL_MASK, RW, NONE},
                                     {ACL_OTHER, 0, NONE}});
  ASSERT_EQ(setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
  ASSERT_EQ(setxattr(file.c_str(), "user.origin", "kept", 4, 0), 0);
  struct Who {
    const char* name;
    uid_t uid;
    gid_t gid;
  };
  const Who who[] = {{"owner", OWNER, OWNER_GROUP}, {"named user", NAMED, NO_GROUP},
                     {"group member", MEMBER, FILE_GROUP}, {"anyone", OTHER, NO_GROUP}};
  std::vector<Access> before;
  for (const Who& w : who) before.push_back(access_as(w.uid, w.gid, file));
  ASSERT_EQ(before[1], (Access{true, true}));
  ASSERT_EQ(before[2], (Access{false, false}));

  for (const bool as_owner : {false, true}) {
    SCOPED_TRACE(as_owner ? "run by the owner" : "run by root");
    const RunResult r = as_owner ? run_as(OWNER, OWNER_GROUP, {"-o", file, kValid})
                                 : run_icvconv({"-o", file, kValid});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(access_as(who[i].uid, who[i].gid, file), before[i]) << who[i].name;
    }
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
  }
}

// The runner owns the file but is no member of its group, so a new file
// could only be in the runner's own group: FILE is written in place.
TEST(AccessKept, AGroupTheRunnerCannotGiveIsKeptByWritingInPlace) {
  TempDir dir;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  if (!forked_children_run_here()) GTEST_SKIP() << kNoForkHere;
  ASSERT_EQ(chown(dir.path().c_str(), OWNER, OWNER_GROUP), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir / "file";
  write_file(file, "old");
  ASSERT_EQ(chown(file.c_str(), OWNER, FILE_GROUP), 0);
  ASSERT_EQ(chmod(file.c_str(), 02770), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const RunResult r = run_as(OWNER, OWNER_GROUP, {"-o", file, kValid});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
  EXPECT_EQ(access_as(MEMBER, FILE_GROUP, file), (Access{true, true}));
  EXPECT_EQ(access_as(OTHER, OWNER_GROUP, file), (Access{false, false}));
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
}

// A new file gets what `>` gives: the directory's default ACL, masked by
// mode 0666, in place of the umask.
TEST(AccessKept, NewFileInADirectoryWithADefaultAclGetsWhatTheShellGives) {
  TempDir dir;
  const std::string why = unavailable(dir);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string acl = acl_value({{ACL_USER_OBJ, RW | ACL_EXECUTE, NONE},
                                     {ACL_USER, RW, NAMED},
                                     {ACL_GROUP_OBJ, ACL_READ, NONE},
                                     {ACL_MASK, RW | ACL_EXECUTE, NONE},
                                     {ACL_OTHER, 0, NONE}});
  ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
  const std::string shell = dir / "shell";
  const int fd = open(shell.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);  // as `>` does
  ASSERT_GE(fd, 0);
  close(fd);
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const std::string file = dir / ("new" + std::to_string(mask));
    const mode_t old_mask = umask(mask);
    const RunResult r = run_icvconv({"-o", file, kValid});
    umask(old_mask);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), fixture("mixed.utf16"));
    for (const auto& [uid, gid] : {std::pair{NAMED, NO_GROUP}, std::pair{MEMBER, gid_t{0}},
                                   std::pair{OTHER, NO_GROUP}}) {
      SCOPED_TRACE(uid);
      EXPECT_EQ(access_as(uid, gid, file), access_as(uid, gid, shell));
    }
    EXPECT_EQ(access_as(NAMED, NO_GROUP, file), (Access{true, true}));
  }
}

}  // namespace
}  // namespace icv::test
