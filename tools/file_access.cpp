// SPDX-License-Identifier: MIT
// Copying a file's access (see file_access.h). The attributes are copied
// as the kernel stores them, name and value, with the plain *xattr system
// calls: that carries ACLs, capabilities and user attributes alike without
// interpreting any of them, so nothing a library does not know is lost.
#include "file_access.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

namespace icvconv {
namespace {

using Attributes = std::map<std::string, std::string>;

// Every extended attribute of `fd`, or nothing when they cannot be read.
// A filesystem without attributes has none.
std::optional<Attributes> attributes_of(int fd) {
  std::string names;
  for (;;) {
    const ssize_t n = flistxattr(fd, nullptr, 0);
    if (n < 0) {
      if (errno == ENOTSUP) return Attributes{};
      return std::nullopt;
    }
    names.resize(static_cast<std::size_t>(n));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;  // grew meanwhile: again
  }
  Attributes out;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t n = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (n < 0) return std::nullopt;
      value.resize(static_cast<std::size_t>(n));
      const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return std::nullopt;
    }
    out.emplace(name, std::move(value));
  }
  return out;
}

bool same_owner(const struct stat& a, const struct stat& b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

}  // namespace

bool give_same_access(int fd, int model_fd) {
  struct stat model {};
  struct stat now {};
  if (fstat(model_fd, &model) != 0 || fstat(fd, &now) != 0) return false;
  // Owner and group first: until they match, the file keeps the narrow
  // mode it was made with, so no one outside them gets the model's rights.
  if (!same_owner(now, model)) {
    if (fchown(fd, model.st_uid, model.st_gid) != 0) return false;
    if (fstat(fd, &now) != 0 || !same_owner(now, model)) return false;
  }
  const std::optional<Attributes> wanted = attributes_of(model_fd);
  const std::optional<Attributes> had = attributes_of(fd);
  if (!wanted || !had) return false;
  // Attributes the new file got on its own (a directory's default ACL)
  // go, then the model's are set; an ACL set this way also sets the
  // permission bits that it covers.
  for (const auto& [name, value] : *had) {
    if (wanted->count(name) == 0 && fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const auto& [name, value] : *wanted) {
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // The mode last: set-ID bits and the bits outside the ACL. With an ACL,
  // fchmod rewrites only what the mode and the ACL share, which the model
  // has consistent already.
  const mode_t mode = model.st_mode & 07777;
  if ((now.st_mode & 07777) != mode && fchmod(fd, mode) != 0) return false;
  if (fstat(fd, &now) != 0 || !same_owner(now, model) || (now.st_mode & 07777) != mode) {
    return false;
  }
  const std::optional<Attributes> got = attributes_of(fd);
  return got && *got == *wanted;
}

}  // namespace icvconv
