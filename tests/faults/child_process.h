// SPDX-License-Identifier: MIT
// Starting icvconv as a child process set up the way a fault needs: any
// standard descriptor closed or connected where the test says, run as
// user nobody or another user, with file-size or address-space limits, in a chosen working
// directory, or with the system calls that change a file's mode and owner
// refused (EPERM) as a filesystem without modes refuses them. Every signal
// starts at its default action and core dumps are off.
#ifndef ICV_TESTS_FAULTS_CHILD_PROCESS_H
#define ICV_TESTS_FAULTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "run_icvconv.h"

namespace icv::test {

inline constexpr uid_t NOBODY = 65534;
inline constexpr int CLOSED = -1;     // the child gets this descriptor closed
inline constexpr int DEV_NULL = -2;   // ... opened on /dev/null

struct ChildSetup {
  std::vector<std::string> args;  // icvconv's arguments
  int in = DEV_NULL;
  int out = DEV_NULL;
  int err = DEV_NULL;
  bool as_nobody = false;
  uid_t uid = 0;                  // when not 0: run as this user and group,
  gid_t gid = 0;                  // with no supplementary groups
  bool refuse_mode_changes = false;
  rlim_t file_size = RLIM_INFINITY;
  rlim_t address_space = RLIM_INFINITY;
  std::string cwd;                // empty: the test's
  std::vector<std::string> env;   // NAME=VALUE, replacing or added
};

// A seccomp filter that fails chmod and chown in all their forms with EPERM.
inline bool refuse_mode_changes() {
  // Under the emulator the filter would see the emulator's own system
  // calls, those of the host's architecture, not the target's.
  if (emulated()) return false;
  // The system call numbers below are this architecture's; a call made
  // under another one (a 32-bit call on x86-64) is let through.
#if defined(__x86_64__) && defined(__ILP32__)
  return false;  // x32 numbers carry a flag bit that this filter ignores
#elif defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
  constexpr unsigned kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
  constexpr unsigned kArch = AUDIT_ARCH_S390X;
#elif defined(__arm__) && !defined(__ARMEB__)
  constexpr unsigned kArch = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  constexpr unsigned kArch = AUDIT_ARCH_PPC64LE;
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr unsigned kArch = AUDIT_ARCH_RISCV64;
#else
#define ICV_NO_SECCOMP_ARCH 1
#endif
#ifdef ICV_NO_SECCOMP_ARCH
  // An architecture not named above: no filter, and the test that needs
  // one is told it cannot have it.
  return false;
#else
  const unsigned calls[] = {
      SYS_fchmod, SYS_fchmodat, SYS_fchown, SYS_fchownat,
#ifdef SYS_chmod
      SYS_chmod, SYS_chown, SYS_lchown,
#endif
#ifdef SYS_fchmodat2
      SYS_fchmodat2,
#endif
  };
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (unsigned nr : calls) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
#endif
}

// Everything is prepared before fork; the child only makes system calls.
inline pid_t start_child(const ChildSetup& s) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : s.env) {
      replaced |= entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    }
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), s.env.begin(), s.env.end());
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Through the emulator on a cross build.
  std::vector<std::string> argv_strings = target_command(kIcvconv, s.args);
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child. Descriptors are first moved above 2, so that dup2 into
  // 0..2 cannot overwrite one still needed.
  const int wanted[3] = {s.in, s.out, s.err};
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = wanted[i] >= 0 ? fcntl(wanted[i], F_DUPFD, 10) : wanted[i];
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] == CLOSED) {
      close(i);
    } else if (moved[i] == DEV_NULL) {
      const int null = open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
      if (null < 0 || dup2(null, i) < 0) _exit(126);
      if (null != i) close(null);
    } else if (dup2(moved[i], i) < 0) {
      _exit(126);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0) close(moved[i]);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (s.file_size != RLIM_INFINITY) {
    const rlimit l{s.file_size, s.file_size};
    if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(126);
  }
  if (s.address_space != RLIM_INFINITY) {
    const rlimit l{s.address_space, s.address_space};
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(126);
  }
  if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(126);
  if (s.as_nobody || s.uid != 0) {
    const uid_t uid = s.as_nobody ? NOBODY : s.uid;
    const gid_t gid = s.as_nobody ? NOBODY : s.gid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(126);
    }
  }
  if (s.refuse_mode_changes && !refuse_mode_changes()) _exit(126);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The first statement of a test that starts children with start_child or
// run_child.
#define ICV_SKIP_UNLESS_FORKED_CHILDREN_RUN()                      \
  if (!::icv::test::forked_children_run_here()) GTEST_SKIP() << ::icv::test::kNoForkHere

// Runs the child to its end; standard output and error are captured
// unless the setup connects them elsewhere.
inline RunResult run_child(ChildSetup s) {
  TempDir io;
  const bool capture_out = s.out == DEV_NULL;
  const bool capture_err = s.err == DEV_NULL;
  if (capture_out) {
    s.out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  }
  if (capture_err) {
    s.err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  }
  const Exit e = wait_for(start_child(s));
  if (capture_out) close(s.out);
  if (capture_err) close(s.err);
  return {e.signal != 0 ? -100 - e.signal : e.status,
          capture_out ? read_file(io / "out") : "",
          capture_err ? read_file(io / "err") : ""};
}

// Why user nobody cannot be used here, or "" when it can.
inline std::string nobody_unavailable() {
  if (!forked_children_run_here()) return kNoForkHere;
  if (geteuid() != 0) return "needs root to make files of other users and to become nobody";
  ChildSetup s;
  s.args = {"--version"};
  s.as_nobody = true;
  const RunResult r = run_child(s);
  if (r.status != 0) return "user nobody cannot run " + kIcvconv + " (status " + std::to_string(r.status) + ")";
  return "";
}

}  // namespace icv::test

#endif  // ICV_TESTS_FAULTS_CHILD_PROCESS_H
