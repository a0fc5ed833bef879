// SPDX-License-Identifier: MIT
// Shared pieces of the host tests: the directories of the built modules,
// an environment variable set for one test, and a scratch directory.
#ifndef ICV_TESTS_HOST_TEST_SUPPORT_H
#define ICV_TESTS_HOST_TEST_SUPPORT_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "icv_module.h"

namespace icv::test {

inline const std::string kRealModuleDir = ICV_TEST_MODULE_DIR;
inline const std::string kFakeDir = ICV_FAKE_MODULES_DIR;
inline const std::string kModuleFile = std::string(MODULE_NAME) + ".so";

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "icv-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Characters as big-endian UCS-4 bytes.
inline std::string ucs4be(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  }
  return out;
}

// Characters as UTF-16 big-endian bytes after the FE FF mark.
inline std::string utf16be_with_mark(std::u32string_view text) {
  std::string out = "\xFE\xFF";
  auto unit = [&out](char32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (char32_t c : text) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace icv::test

#endif  // ICV_TESTS_HOST_TEST_SUPPORT_H
