// SPDX-License-Identifier: MIT
// Running icvconv as a real process for the tests: with posix_spawn, the
// standard streams connected to files or to descriptors the test chooses,
// and extra environment settings.
#ifndef ICV_TESTS_TOOLS_RUN_ICVCONV_H
#define ICV_TESTS_TOOLS_RUN_ICVCONV_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "icv_test_emulator.h"

extern char** environ;

namespace icv::test {

inline const std::string kIcvconv = ICVCONV_PATH;
inline const std::string kFixtures = ICV_FIXTURES_DIR;

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

// Values as big-endian UCS-4 bytes.
inline std::string be(std::initializer_list<std::uint32_t> codes) {
  std::string out;
  for (std::uint32_t c : codes) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  }
  return out;
}

inline std::string fixture(const std::string& name) {
  return read_file(kFixtures + "/" + name);
}

// A fresh directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "icvconv-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

// Starts `command`, its first word the path of the program, with the given
// standard streams. `extra_env` entries NAME=VALUE replace or add to the
// test's environment.
inline pid_t spawn_command(const std::vector<std::string>& command, int in_fd,
                           int out_fd, int err_fd,
                           const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra_env) {
      replaced |= entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    }
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = command;
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command.at(0).c_str(), &actions, nullptr,
                             argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + command.at(0));
  return pid;
}

// Starts icvconv, or `program`, another program built for the target, with
// `args`: through the emulator on a cross build (icv_test_emulator.h).
inline pid_t spawn_icvconv(const std::vector<std::string>& args, int in_fd,
                           int out_fd, int err_fd,
                           const std::vector<std::string>& extra_env = {},
                           const std::string& program = kIcvconv) {
  return spawn_command(target_command(program, args), in_fd, out_fd, err_fd, extra_env);
}

struct Exit {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
};

inline Exit wait_for(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(raw)) return {WEXITSTATUS(raw), 0};
  return {-1, WTERMSIG(raw)};
}

// Opens the FIFO `path` for writing once the child `pid` has opened it to
// read, or gives -1 if the child ends first: a plain blocking open would
// wait for ever for a reader that failed before it got there.
inline int open_fifo_for_child(const std::string& path, pid_t pid) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    }
    if (errno != ENXIO) return -1;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return -1;
    }
    usleep(5000);
  }
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs icvconv to the end with `input` on standard input; standard output
// and standard error are captured through files.
inline RunResult run_icvconv(const std::vector<std::string>& args,
                       const std::string& input = "",
                       const std::vector<std::string>& extra_env = {}) {
  TempDir io;
  write_file(io / "in", input);
  const int in = open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv(args, in, out, err, extra_env);
  close(in);
  close(out);
  close(err);
  const Exit e = wait_for(pid);
  return {e.status, read_file(io / "out"), read_file(io / "err")};
}

// The environment setting for a program run under strace: LeakSanitizer
// stops the process with ptrace to look for leaks, which a traced process
// cannot, so a sanitizer build looks for none there.
inline std::string traced_sanitizer_options() {
  const char* now = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (now != nullptr ? std::string(now) + ":" : "") +
         "detect_leaks=0";
}

// strace from the PATH, for tests that inject faults or delays into
// icvconv's system calls; "" when it is missing or cannot trace here.
inline std::string usable_strace() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = dir + "/strace";
    if (access(candidate.c_str(), X_OK) != 0) continue;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = spawn_icvconv({"-o", "/dev/null", "/bin/true"}, null, null, null,
                                    {}, candidate);
    close(null);
    return wait_for(pid).status == 0 ? candidate : "";
  }
  return "";
}

}  // namespace icv::test

#endif  // ICV_TESTS_TOOLS_RUN_ICVCONV_H
