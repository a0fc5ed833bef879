/* SPDX-License-Identifier: MIT */
/* The C API used from C, as existing iconv code would use it: compiled as
 * C89 and C99, so the header is shown to be valid C, and using the C
 * names of the behaviour bits and control requests. */
#include <errno.h>

#include "icv_host_c.h"

/* Converts `in` in one call; returns 0 and the output size, or errno. */
int c_api_convert(char* in, size_t in_len, char* out, size_t* out_len) {
  icvh_t cd = icvh_open("UTF-16", "UCS-4");
  char* in_ptr = in;
  char* out_ptr = out;
  size_t out_left = *out_len;
  int error = 0;
  if (cd == ICVH_FAILED) return errno;
  if (icvh_iconv(cd, &in_ptr, &in_len, &out_ptr, &out_left) ==
      ICVH_ICONV_FAILED) {
    error = errno;
  }
  *out_len -= out_left;
  if (icvh_close(cd) != 0 && error == 0) error = errno;
  return error;
}

/* Opens a stream with HEX_ILLEGAL and UNHEX_NONIDENTICAL, then switches
 * on both drop bits by request; returns the word the stream reports and
 * the answer of GET_DROP_BOTH, or -1. */
int32_t c_api_words(int32_t* drop_both) {
  int32_t word = 1;
  icvh_t cd = icvh_open_behaviour("UTF-16", "UCS-4",
                                  ICVH_HEX_ILLEGAL | ICVH_UNHEX_NONIDENTICAL);
  if (cd == ICVH_FAILED) return -1;
  if (icvh_control(cd, ICVH_CTL_SET_DROP_BOTH, &word) != 0 ||
      icvh_control(cd, ICVH_CTL_GET_DROP_BOTH, drop_both) != 0 ||
      icvh_control(cd, ICVH_CTL_GET_BEHAVIOUR, &word) != 0) {
    word = -1;
  }
  icvh_close(cd);
  return word;
}
