// SPDX-License-Identifier: MIT
// Output files written whole or not at all (see output_target.h).
//
// Temporary files are created by hand (openat with O_EXCL and a random
// name) rather than with mkostemp, because they must be made relative to
// a directory descriptor: the directory is held open from the moment the
// target is checked, so a directory renamed or replaced by a link during a
// long conversion cannot redirect the result.
//
// The signal handler may only use async-signal-safe calls: it unlinks the
// temporary file by a directory descriptor and a name stored before the
// file was created, restores the action that was there before and raises
// the signal again, so the process still ends as the signal asks.
//
// Writing in place is the one step a signal must not cut short: FILE
// would be left part new, part old, and the handler would remove the only
// complete copy. The signals that end a run from outside are held for
// that step instead, and act once FILE is whole; a fault in icvconv itself
// (SIGSEGV and the like) cannot be held, and ends the run at once.
#include "output_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "escape_name.h"
#include "exit_status.h"
#include "file_access.h"

namespace icvconv {
namespace {

// Every signal whose default action ends the process, apart from SIGKILL
// and SIGSTOP, which cannot be caught. Real-time signals are added below.
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <typename Visit>
void for_each_fatal_signal(Visit visit) {
  for (int sig : kFatalSignals) visit(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) visit(sig);
}

// Those of them that come from outside the process (a user, a terminal, a
// shell, a limit), which can be held off; SIGXFSZ among them, since a
// write past the file-size limit raises it.
bool held_signal(int sig) {
  return sig != SIGILL && sig != SIGTRAP && sig != SIGABRT && sig != SIGBUS &&
         sig != SIGFPE && sig != SIGSEGV && sig != SIGSYS;
}

// A file that must go when the process ends abruptly. With `only_if_empty`
// it is removed only while the name still holds the empty file icvconv
// created.
struct DoomedFile {
  volatile sig_atomic_t armed;
  int dir_fd;
  bool only_if_empty;
  dev_t dev;
  ino_t ino;
  char name[NAME_MAX + 1];
};

DoomedFile g_temp{};
DoomedFile g_created{};
struct sigaction g_previous[_NSIG];
bool g_handlers_installed = false;

void remove_doomed(const DoomedFile& f) noexcept {
  if (f.armed == 0) return;
  if (f.only_if_empty) {
    struct stat st {};
    if (fstatat(f.dir_fd, f.name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != f.dev || st.st_ino != f.ino || st.st_size != 0) {
      return;
    }
  }
  unlinkat(f.dir_fd, f.name, 0);
}

extern "C" void remove_temp_and_reraise(int sig) {
  remove_temporary_files();
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);  // delivered with the earlier action once the handler returns
}

// Runs `step` with every signal blocked, so the handler never sees the
// names half-changed, and a file is never created without being armed.
template <typename Step>
void with_signals_blocked(Step step) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  step();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for_each_fatal_signal([](int sig) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    g_previous[sig] = old;
    // An ignored signal (SIGHUP under nohup, SIGPIPE) does not end the
    // process, so there is nothing to clean up for it.
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction act {};
    act.sa_handler = remove_temp_and_reraise;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  });
}

void arm(DoomedFile& f, int dir_fd, const std::string& name) {
  f.dir_fd = dir_fd;
  std::memcpy(f.name, name.c_str(), name.size() + 1);
  f.armed = 1;
}

void disarm(DoomedFile& f) {
  with_signals_blocked([&] { f.armed = 0; });
}

Failure io_failure(const std::string& what, int error) {
  return {EXIT_IO, what + ": " + std::strerror(error)};
}

// Holds the signals that end a run from outside until release(): they
// stay pending, and act when released.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&held_);
    for_each_fatal_signal([this](int sig) {
      if (held_signal(sig)) sigaddset(&held_, sig);
    });
    sigprocmask(SIG_BLOCK, &held_, &old_);
  }
  ~HeldSignals() { release(); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // Whether one of them came meanwhile, and so ends the run on release.
  bool pending() const {
    sigset_t now;
    sigpending(&now);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&held_, sig) == 1 && sigismember(&now, sig) == 1 &&
          sigismember(&old_, sig) != 1) {
        return true;
      }
    }
    return false;
  }
  // Takes back a SIGXFSZ that our own write raised: its error is reported.
  void drop_file_size_signal() {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    const timespec now{0, 0};
    while (sigtimedwait(&only, nullptr, &now) == SIGXFSZ) {
    }
  }
  void release() {
    if (released_) return;
    released_ = true;
    sigprocmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t held_;
  sigset_t old_;
  bool released_ = false;
};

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

int open_directory(const std::string& dir) {
  return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string random_suffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, 6> bytes{};
  if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(bytes.size())) {
    // No entropy yet (early boot): O_EXCL still keeps names apart.
    const auto seed = static_cast<unsigned long long>(std::time(nullptr)) ^
                      static_cast<unsigned long long>(getpid()) << 20 ^
                      reinterpret_cast<std::uintptr_t>(&bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
  }
  std::string s;
  for (unsigned char b : bytes) s += kLetters[b % (sizeof kLetters - 1)];
  return s;
}

// Creates a new temporary file in `dir_fd`, named after `base` where the
// name fits NAME_MAX, and arms its removal. Returns the descriptor, or -1
// with errno set.
int make_temp(int dir_fd, const std::string& base, std::string& name) {
  constexpr std::size_t kTagBytes = sizeof ".icvconv-XXXXXX" - 1;
  const std::string kept = base.substr(0, NAME_MAX - 1 - kTagBytes);
  install_handlers();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = "." + kept + ".icvconv-" + random_suffix();
    int fd = -1;
    int error = 0;
    with_signals_blocked([&] {
      arm(g_temp, dir_fd, candidate);
      fd = openat(dir_fd, candidate.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      error = errno;
      if (fd < 0) g_temp.armed = 0;
    });
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Where a temporary goes when the file's own directory cannot take one.
std::string spare_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] == '/' ? dir : "/tmp";
}

void close_if_open(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void close_directories(OutputTarget& out) {
  if (out.final_dir_fd == out.temp_dir_fd) out.final_dir_fd = -1;
  close_if_open(out.temp_dir_fd);
  close_if_open(out.final_dir_fd);
}

// The path of the file behind `fd` as the kernel opened it, or "".
std::string opened_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

bool same_file(const struct stat& a, dev_t dev, ino_t ino) {
  return a.st_dev == dev && a.st_ino == ino;
}

// Whether `final_name` in `final_dir_fd` is still the one name of the
// opened file, so that renaming over it replaces exactly that file.
bool rename_replaces_file(const OutputTarget& out) {
  struct stat now {};
  return fstatat(out.final_dir_fd, out.final_name.c_str(), &now,
                 AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(now.st_mode) && same_file(now, out.dev, out.ino) &&
         now.st_nlink == 1;
}

// `name` is shown as it is (already escaped), `dir` escaped.
Failure temp_failure(const std::string& name, const std::string& dir,
                     int error) {
  return io_failure(name + ": cannot create a temporary file in " +
                        icv::host::escaped_name(dir),
                    error);
}

// `-o` names something that does not exist yet: the temporary is made
// beside it and renamed to that name at the end.
MaybeFailure prepare_new_file(const std::string& path, OutputTarget& out) {
  const std::string dir = directory_of(path);
  const std::string base = base_of(path);
  if (base.empty() || base == "." || base == "..") {
    // A name that can only be a directory, which does not exist (one that
    // exists would have been opened, and refused as a directory).
    return Failure{EXIT_IO, out.name + ": the directory does not exist"};
  }
  out.temp_dir_fd = open_directory(dir);
  if (out.temp_dir_fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return Failure{EXIT_IO, out.name + ": the directory " +
                                icv::host::escaped_name(dir) + " does not exist"};
  }
  if (out.temp_dir_fd < 0) return temp_failure(out.name, dir, errno);
  out.fd = make_temp(out.temp_dir_fd, base, out.temp_name);
  if (out.fd < 0) {
    const int error = errno;
    close_directories(out);
    return temp_failure(out.name, dir, error);
  }
  out.temp_dir = dir;
  out.final_dir_fd = out.temp_dir_fd;
  out.final_name = base;
  // The access a new file gets from `>` (the umask, or the directory's
  // default ACL in its place) is learnt from a nameless file made the same
  // way, which no one else can open; without O_TMPFILE, the umask decides.
  out.model_fd = openat(out.temp_dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  out.mode = creation_mode();
  return std::nullopt;
}

// `-o` names a regular file, open for writing in `fd`.
MaybeFailure prepare_replacement(const std::string& path, int fd,
                                 const struct stat& st, bool created,
                                 OutputTarget& out) {
  out.file_fd = fd;
  out.created = created;
  out.dev = st.st_dev;
  out.ino = st.st_ino;

  std::string tried = icv::host::escaped_name(spare_directory());
  std::string real = opened_path(fd);
  struct stat named {};
  if (real.empty() && lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
      same_file(named, out.dev, out.ino)) {
    real = path;  // no /proc: the name given is the file itself
  }
  if (!real.empty()) {
    const std::string dir = directory_of(real);
    out.final_dir_fd = open_directory(dir);
    if (out.final_dir_fd >= 0) {
      out.final_name = base_of(real);
      if (created) {
        install_handlers();
        with_signals_blocked([&] {
          arm(g_created, out.final_dir_fd, out.final_name);
          g_created.only_if_empty = true;
          g_created.dev = out.dev;
          g_created.ino = out.ino;
        });
      }
      out.fd = make_temp(out.final_dir_fd, out.final_name, out.temp_name);
      if (out.fd >= 0) {
        out.temp_dir_fd = out.final_dir_fd;
        out.temp_dir = dir;
      }
      tried = icv::host::escaped_name(dir) + " or " + tried;
    }
  }
  if (out.fd < 0) {
    // The file's directory takes no new file (or is unknown): convert
    // elsewhere and write the result into the file itself.
    out.final_name.clear();
    const std::string spare = spare_directory();
    out.temp_dir_fd = open_directory(spare);
    if (out.temp_dir_fd >= 0) {
      out.fd = make_temp(out.temp_dir_fd, "icvconv", out.temp_name);
      out.temp_dir = spare;
    }
    if (out.fd < 0) {
      const int error = errno;
      abandon_output(out);
      return io_failure(out.name + ": cannot create a temporary file in " + tried, error);
    }
  }
  if (!out.final_name.empty() && !rename_replaces_file(out)) {
    out.final_name.clear();  // written into the file at the end
  }
  return std::nullopt;
}

// Gives the temporary the access of the file it replaces, or of a new
// file made by `>`; false when it cannot give exactly that. A filesystem
// without modes refuses fchmod; a new file's output is still wanted there.
bool take_access(const OutputTarget& out) {
  if (out.file_fd >= 0) return give_same_access(out.fd, out.file_fd);
  if (out.model_fd >= 0 && give_same_access(out.fd, out.model_fd)) return true;
  (void)fchmod(out.fd, out.mode);
  return true;
}

// Gives blocks claimed past the end of the file back (fallocate with
// FALLOC_FL_KEEP_SIZE claimed them), up to `claimed` bytes from its start.
// Filesystems differ in which of the two ways frees them: ext4 punches no
// hole past the end but frees on a truncation to the same size, others
// the other way round.
void release_claimed(int fd, off_t claimed) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size >= claimed) return;
  (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                  claimed - st.st_size);
  (void)ftruncate(fd, st.st_size);
}

// Copies the whole temporary into the opened file, over its old contents.
// Returns 0 or an errno value; `touched` tells whether the file was
// changed before the failure.
int copy_into_file(const OutputTarget& out, bool& touched) {
  touched = false;
  struct stat st {};
  if (fstat(out.fd, &st) != 0) return errno;
  const off_t size = st.st_size;
  // A file-size limit and a full disk are found while the old contents
  // are still whole: the limit is compared, the room claimed first.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return EFBIG;
  }
  if (size != 0 && fallocate(out.file_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
      const int error = errno;
      release_claimed(out.file_fd, size);  // a part may have been claimed
      return error;
    }
  }
  touched = true;
  off_t done = 0;
  bool plain_copy = false;
  std::array<char, 64 * 1024> buf;
  while (done < size) {
    const auto want = static_cast<std::size_t>(size - done);
    if (!plain_copy) {
      // copy_file_range takes 64-bit offsets, whatever the size of off_t.
      off64_t in_at = done;
      off64_t out_at = done;
      const ssize_t n = copy_file_range(out.fd, &in_at, out.file_fd, &out_at, want, 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
          errno != EOPNOTSUPP && errno != EBADF) {
        const int error = errno;
        release_claimed(out.file_fd, size);
        return error;
      }
      plain_copy = true;
    }
    const ssize_t got = pread(out.fd, buf.data(), std::min(want, buf.size()), done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : EIO;
      release_claimed(out.file_fd, size);
      return error;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = pwrite(out.file_fd, buf.data() + put,
                               static_cast<std::size_t>(got - put), done + put);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        release_claimed(out.file_fd, size);
        return error;
      }
      put += n;
    }
    done += got;
  }
  if (ftruncate(out.file_fd, size) != 0 || fsync(out.file_fd) != 0) {
    const int error = errno;
    release_claimed(out.file_fd, size);
    return error;
  }
  return 0;
}

void finish(OutputTarget& out) {
  disarm(g_temp);
  disarm(g_created);
  out.temp_name.clear();
  out.created = false;
  close_if_open(out.file_fd);
  close_if_open(out.model_fd);
  close_directories(out);
}

}  // namespace

int named_descriptor(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  if (path == "/dev/stdin") return STDIN_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) {
      continue;
    }
    int fd = 0;
    for (std::size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

OutputTarget standard_output() {
  OutputTarget out;
  out.fd = STDOUT_FILENO;
  out.name = "standard output";
  return out;
}

MaybeFailure open_output(const std::string& path, OutputTarget& out) {
  out = OutputTarget{};
  if (path == "-") {
    out = standard_output();
    return std::nullopt;
  }
  out.name = icv::host::escaped_name(path);  // as every message shows names
  const int named = named_descriptor(path);
  if (named >= 0) {
    const int flags = fcntl(named, F_GETFL);
    if (flags < 0 && errno == EBADF) return io_failure(out.name, EBADF);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
      out.fd = fcntl(named, F_DUPFD_CLOEXEC, 3);
      if (out.fd < 0) return io_failure(out.name, errno);
      return std::nullopt;
    }
    // Not open for writing here: opened by name, as the kernel allows.
  }

  bool created = false;
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return prepare_new_file(path, out);
    }
    // A dangling link: its target is created, where the kernel's guards
    // on links allow it.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return io_failure(out.name, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return io_failure(out.name, error);
  }
  if (!S_ISREG(st.st_mode)) {
    out.fd = fd;
    return std::nullopt;
  }
  return prepare_replacement(path, fd, st, created, out);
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
  if (out.temp_name.empty()) {
    const int fd = out.fd;
    out.fd = -1;
    // Linux releases the descriptor even when close fails; only the error
    // (a delayed write failure) matters.
    if (close(fd) != 0) return io_failure(out.name + ": write error", errno);
    return std::nullopt;
  }
  if (fsync(out.fd) != 0) {
    const int error = errno;
    abandon_output(out);
    return io_failure(out.name + ": write error", error);
  }

  if (!out.final_name.empty() && (out.file_fd < 0 || rename_replaces_file(out)) &&
      take_access(out)) {
    int error = 0;
    with_signals_blocked([&] {
      if (renameat(out.temp_dir_fd, out.temp_name.c_str(), out.final_dir_fd,
                   out.final_name.c_str()) != 0) {
        error = errno;
      } else {
        g_temp.armed = 0;
        g_created.armed = 0;
      }
    });
    if (error == 0) {
      close_if_open(out.fd);
      finish(out);
      return std::nullopt;
    }
    if (out.file_fd < 0) {
      abandon_output(out);
      return io_failure(out.name + ": cannot create the file", error);
    }
    // A bind mount (EBUSY), a sticky directory (EPERM) and the like: the
    // file is written in place instead.
  }
  // Where the new file could not give exactly the old one's access, it
  // is written in place as well.

  HeldSignals held;
  bool touched = false;
  const int error = copy_into_file(out, touched);
  if (error == EFBIG) held.drop_file_size_signal();
  if (error != 0 && touched) {
    // The old contents are gone; the converted text is kept.
    const std::string kept = icv::host::escaped_name(out.temp_dir + "/" + out.temp_name);
    disarm(g_temp);
    out.temp_name.clear();
    close_if_open(out.fd);
    abandon_output(out);
    Failure f = io_failure(out.name + ": write error (the converted text is kept in " +
                               kept + ")",
                           error);
    // A signal held meanwhile ends the run on release: the place of the
    // converted text is said first.
    if (held.pending()) {
      const std::string line = "icvconv: " + f.message + "\n";
      const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
      f.message.clear();
    }
    return f;
  }
  if (error != 0) {
    abandon_output(out);
    return io_failure(out.name + ": write error", error);
  }
  unlinkat(out.temp_dir_fd, out.temp_name.c_str(), 0);
  close_if_open(out.fd);
  const int file_fd = out.file_fd;
  out.file_fd = -1;
  finish(out);
  if (close(file_fd) != 0) return io_failure(out.name + ": write error", errno);
  return std::nullopt;
}

void abandon_output(OutputTarget& out) {
  if (out.fd >= 0 && out.fd != STDOUT_FILENO) close(out.fd);
  out.fd = -1;
  if (!out.temp_name.empty()) {
    unlinkat(out.temp_dir_fd, out.temp_name.c_str(), 0);
  }
  if (out.created) remove_doomed(g_created);
  finish(out);
}

void remove_temporary_files() noexcept {
  remove_doomed(g_temp);
  remove_doomed(g_created);
}

}  // namespace icvconv
