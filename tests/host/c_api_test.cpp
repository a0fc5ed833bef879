// SPDX-License-Identifier: MIT
// The C API: conversion from C code, and the failures a C caller sees.
#include "icv_host_c.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host_test_support.h"
#include "module_lookup.h"

// out_len goes both ways: the caller passes the room in out and gets back the number of bytes
// written.
extern "C" int c_api_convert(char* in, size_t in_len, char* out,
                             size_t* out_len);
extern "C" int32_t c_api_words(int32_t* drop_both);

namespace icv::host {
namespace {

TEST(CApi, ConvertsFromC) {
  // The last character lies above U+FFFF, so it needs a surrogate pair: 16 bytes in give 12 out, 2
  // for the mark, 6 for "Hi " and 4 for the pair.
  const std::u32string text = U"Hi \U0001F600";
  std::string in = test::ucs4be(text);
  char out[64];
  std::size_t out_len = sizeof out;
  ASSERT_EQ(c_api_convert(in.data(), in.size(), out, &out_len), 0);
  EXPECT_EQ(std::string(out, out_len), test::utf16be_with_mark(text));
}

TEST(CApi, CNamesOfBitsAndRequestsAreTheModules) {
  std::int32_t drop_both = 0;
  EXPECT_EQ(c_api_words(&drop_both),
            icv::HEX_ILLEGAL | icv::UNHEX_NONIDENTICAL | icv::DROP_ILLEGAL |
                icv::DROP_NONIDENTICAL);
  EXPECT_EQ(drop_both, 1);
}

TEST(CApi, FailedOpenSaysWhy) {
  test::ScopedEnv env(MODULE_PATH_VARIABLE, "");
  errno = 0;
  EXPECT_EQ(icvh_open("EBCDIC", "UCS-4"), ICVH_FAILED);
  EXPECT_EQ(errno, EINVAL);
  // The target comes first in the call but last in the module's file name, where UCS-4 appears as
  // UCS-4-BIG-ENDIAN.
  EXPECT_NE(std::string(icvh_last_error()).find("UCS-4-BIG-ENDIAN+EBCDIC.so"),
            std::string::npos)
      << icvh_last_error();
  EXPECT_EQ(icvh_open("UTF-16", "UCS..4"), ICVH_FAILED);
  EXPECT_NE(std::string(icvh_last_error()).find("'..'"), std::string::npos);
  EXPECT_EQ(icvh_open(nullptr, "UCS-4"), ICVH_FAILED);
}

TEST(CApi, BadHandlesAreEbadf) {
  // ICVH_FAILED is what a failed open returns, so a caller that passes it on unchecked gets EBADF,
  // just as with a null handle.
  for (icvh_t bad : {static_cast<icvh_t>(nullptr), ICVH_FAILED}) {
    errno = 0;
    EXPECT_EQ(icvh_iconv(bad, nullptr, nullptr, nullptr, nullptr),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    // Cleared again so that the EBADF seen next must come from icvh_close, not from the call
    // before.
    errno = 0;
    EXPECT_EQ(icvh_close(bad), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(CApi, BehaviourAndControlRequests) {
  icvh_t cd = icvh_open_behaviour("UTF-16", "UCS-4", icv::DROP_ILLEGAL);
  ASSERT_NE(cd, ICVH_FAILED) << icvh_last_error();
  std::int32_t word = 0;
  EXPECT_EQ(icvh_control(cd, icv::CTL_GET_BEHAVIOUR, &word), 0);
  EXPECT_EQ(word, icv::DROP_ILLEGAL);
  // A refused word must leave the handle as it was: the conversion below still drops the illegal
  // character.
  word = icv::GATED_MODE;
  errno = 0;
  EXPECT_EQ(icvh_control(cd, icv::CTL_SET_BEHAVIOUR, &word), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_EQ(icvh_control(cd, icv::CTL_GET_BEHAVIOUR, nullptr), -1);

  // The illegal character is dropped; a reset makes the next output start
  // with its own mark.
  std::string in = std::string("\0\0\xD8\0", 4) + test::ucs4be(U"A");
  // The input is U+D800 and then A, 8 bytes; only FE FF 00 41 comes out, and the drop is not
  // counted in the return value, which stays 0.
  char out[16];
  char* in_ptr = in.data();
  char* out_ptr = out;
  std::size_t in_left = in.size();
  std::size_t out_left = sizeof out;
  EXPECT_EQ(icvh_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), 0u);
  EXPECT_EQ(std::string(out, sizeof out - out_left),
            test::utf16be_with_mark(U"A"));
  EXPECT_EQ(icvh_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(icvh_close(cd), 0);
}

}  // namespace
}  // namespace icv::host
