// SPDX-License-Identifier: MIT
// Output files written whole or not at all (see output_target.h).
//
// The signal handler may only use async-signal-safe calls: it unlinks the
// temporary file by a name stored before the handler was armed, restores
// the default action and raises the signal again, so the process still
// ends as the signal asks.
#include "output_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "exit_status.h"

namespace icvconv {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_armed = 0;

extern "C" void remove_temp_and_reraise(int sig) {
  if (g_temp_armed != 0) unlink(g_temp_path);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered with the default action once the handler returns
}

// Runs `step` with the cleanup signals blocked, so the handler never sees
// the temporary name half-changed.
template <typename Step>
void with_signals_blocked(Step step) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  for (int sig : kCleanupSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  step();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void arm_cleanup(const std::string& temp) {
  with_signals_blocked([&] {
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    g_temp_armed = 1;
  });
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    struct sigaction act {};
    act.sa_handler = remove_temp_and_reraise;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

void disarm_cleanup() {
  with_signals_blocked([] { g_temp_armed = 0; });
}

Failure io_failure(const std::string& what, int error) {
  return {EXIT_IO, what + ": " + std::strerror(error)};
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputTarget standard_output() {
  OutputTarget out;
  out.fd = STDOUT_FILENO;
  out.name = "standard output";
  return out;
}

MaybeFailure open_output(const std::string& path, OutputTarget& out) {
  out = OutputTarget{};
  out.name = path;
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      return io_failure(path + ": cannot follow the link", errno);
    }
    target = resolved;
  }
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return io_failure(path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      out.fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (out.fd < 0) return io_failure(path, errno);
      return std::nullopt;
    }
    out.mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    out.mode = creation_mode();
  } else {
    return io_failure(path, errno);
  }

  std::string temp =
      directory_of(target) + "/." + base_of(target) + ".icvconv-XXXXXX";
  if (temp.size() >= PATH_MAX) return io_failure(path, ENAMETOOLONG);
  // Armed before the file exists: an interrupt between creation and arming
  // would otherwise leave it behind. Unlinking a name not yet created
  // is harmless.
  arm_cleanup(temp);
  with_signals_blocked([&] {
    out.fd = mkostemp(temp.data(), O_CLOEXEC);
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
  });
  if (out.fd < 0) {
    const int error = errno;
    disarm_cleanup();
    return io_failure(path + ": cannot create a temporary file in " +
                          directory_of(target),
                      error);
  }
  out.temp_path = temp;
  out.final_path = target;
  return std::nullopt;
}

MaybeFailure write_output(OutputTarget& out, const char* data,
                          std::size_t size) {
  while (size != 0) {
    const ssize_t n = write(out.fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) return Failure{EXIT_CONVERTED, ""};
      return io_failure(out.name + ": write error", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

MaybeFailure commit_output(OutputTarget& out) {
  if (out.fd < 0) return std::nullopt;
  if (!out.temp_path.empty()) {
    if (fchmod(out.fd, out.mode) != 0 || fsync(out.fd) != 0) {
      const int error = errno;
      abandon_output(out);
      return io_failure(out.name + ": write error", error);
    }
  }
  const int fd = out.fd;
  out.fd = -1;
  // Linux releases the descriptor even when close fails; only the error
  // (a delayed write failure) matters.
  if (close(fd) != 0) {
    const int error = errno;
    abandon_output(out);
    return io_failure(out.name + ": write error", error);
  }
  if (out.temp_path.empty()) return std::nullopt;
  int error = 0;
  with_signals_blocked([&] {
    if (rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) {
      error = errno;
    } else {
      g_temp_armed = 0;
    }
  });
  if (error != 0) {
    abandon_output(out);
    return io_failure(out.name + ": cannot replace the file", error);
  }
  out.temp_path.clear();
  return std::nullopt;
}

void abandon_output(OutputTarget& out) {
  if (out.fd >= 0 && out.fd != STDOUT_FILENO) close(out.fd);
  out.fd = -1;
  if (!out.temp_path.empty()) {
    unlink(out.temp_path.c_str());
    disarm_cleanup();
    out.temp_path.clear();
  }
}

}  // namespace icvconv
