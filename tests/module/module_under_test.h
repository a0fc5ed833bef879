// SPDX-License-Identifier: MIT
// Loads the built module with dlopen and resolves its exported names, as a
// host does, so that a name missing from the dynamic symbol table fails the
// tests that use it. Shared by the module's test files.
#ifndef ICV_TESTS_MODULE_UNDER_TEST_H
#define ICV_TESTS_MODULE_UNDER_TEST_H

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icv_module.h"

namespace icv::test {

struct Module {
  void* handle = nullptr;
  const std::int32_t* lib_version = nullptr;
  open_fn open = nullptr;
  open_attr_fn open_attr = nullptr;
  close_fn close = nullptr;
  iconv_fn iconv = nullptr;
  iconvctl_fn iconvctl = nullptr;
  flag_action_fn flag_action = nullptr;
  iconvstr_fn iconvstr = nullptr;
  ciconvstr_fn ciconvstr = nullptr;
  restore_hex_fn restore_hex = nullptr;
  ucs_restore_hex_fn ucs_restore_hex = nullptr;
};

inline std::string module_path() {
  return std::string(ICV_TEST_MODULE_DIR) + "/" + MODULE_NAME + ".so";
}

template <typename Fn>
Fn resolve(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

// The module, loaded once for the whole test binary.
inline const Module& module() {
  static const Module m = [] {
    Module r;
    r.handle = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (r.handle == nullptr) return r;
    r.lib_version = resolve<const std::int32_t*>(r.handle, "_lib_version");
    r.open = resolve<open_fn>(r.handle, "_icv_open");
    r.open_attr = resolve<open_attr_fn>(r.handle, "_icv_open_attr");
    r.close = resolve<close_fn>(r.handle, "_icv_close");
    r.iconv = resolve<iconv_fn>(r.handle, "_icv_iconv");
    r.iconvctl = resolve<iconvctl_fn>(r.handle, "_icv_iconvctl");
    r.flag_action = resolve<flag_action_fn>(r.handle, "_icv_flag_action");
    r.iconvstr = resolve<iconvstr_fn>(r.handle, "_icv_iconvstr");
    r.ciconvstr = resolve<ciconvstr_fn>(r.handle, "_icv_ciconvstr");
    r.restore_hex = resolve<restore_hex_fn>(r.handle, "_icv_restore_hex");
    r.ucs_restore_hex =
        resolve<ucs_restore_hex_fn>(r.handle, "_icv_ucs_restore_hex");
    return r;
  }();
  return m;
}

using Bytes = std::vector<unsigned char>;

// "00 00 FE FF" or "0000FEFF" to bytes; spaces are ignored. ASCII text in
// single quotes, 'IL--41', becomes big-endian UCS-4 characters; in double
// quotes, "IL--41", UTF-16 big-endian units, as escapes appear in output.
inline Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        out.insert(out.end(), {0, 0, 0, static_cast<unsigned char>(text[i])});
      }
      ++i;
    } else if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        out.insert(out.end(), {0, static_cast<unsigned char>(text[i])});
      }
      ++i;
    } else {
      out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// The outcome of one conversion call, everything a caller can observe.
struct Outcome {
  std::size_t result;
  int error;  // errno after a failed call, else 0
  std::size_t consumed;
  Bytes output;
  std::size_t room_left;
};

// One _icv_iconv call on `state` with exactly `room` bytes of output room,
// in a buffer of that size so that a sanitizer sees any write past it.
inline Outcome convert(ConversionState* state, const Bytes& input,
                       std::size_t room) {
  // Never a null pointer, even for no bytes: a null input means reset.
  Bytes in = input;
  in.reserve(1);
  std::vector<unsigned char> out(room);
  out.reserve(1);
  char* inp = reinterpret_cast<char*>(in.data());
  std::size_t inleft = in.size();
  char* outp = reinterpret_cast<char*>(out.data());
  std::size_t outleft = room;
  errno = 0;
  const std::size_t r = module().iconv(state, &inp, &inleft, &outp, &outleft);
  Outcome o{r, r == FAIL_COUNT ? errno : 0, in.size() - inleft, {}, outleft};
  const std::size_t written = room - outleft;
  // The written-back cursors must agree with the counts.
  if (inp != reinterpret_cast<char*>(in.data()) + o.consumed ||
      outp != reinterpret_cast<char*>(out.data()) + written) {
    o.error = -1;
  }
  o.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
  return o;
}

// A stream opened for one test and closed at its end.
struct Stream {
  ConversionState* state;
  explicit Stream(std::int32_t behaviour = 0)
      : state(module().open_attr(behaviour, nullptr)) {}
  ~Stream() { module().close(state); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Outcome convert(const Bytes& in, std::size_t room = 4096) const {
    return test::convert(state, in, room);
  }
};

inline std::string to_hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 0xF];
  }
  return s;
}

// One row of a conversion table: a single call on a fresh stream.
struct CallCase {
  const char* name;
  std::int32_t behaviour;
  const char* input;  // hex() notation
  std::size_t room;
  const char* output;  // hex() notation
  std::size_t result;  // FAIL_COUNT for a failed call
  int error;
  std::size_t consumed;
};

// Runs one row on a fresh stream; the table suites of the conversion call
// and of the options share it.
class CallTable : public ::testing::TestWithParam<CallCase> {
 protected:
  static void check(const CallCase& c) {
    Stream s(c.behaviour);
    const Outcome o = s.convert(hex(c.input), c.room);
    EXPECT_EQ(to_hex(o.output), to_hex(hex(c.output)));
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.consumed, c.consumed);
    EXPECT_EQ(o.room_left, c.room - hex(c.output).size());
  }
};

inline std::string case_name(const char* name) {
  std::string s = name;
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

// Names table-driven tests after their row.
struct NameOf {
  template <typename Info>
  std::string operator()(const Info& row) const {
    return case_name(row.param.name);
  }
};

}  // namespace icv::test

#endif  // ICV_TESTS_MODULE_UNDER_TEST_H
