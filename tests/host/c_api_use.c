/* SPDX-License-Identifier: MIT */
/* The C API used from C, as existing iconv code would use it: compiled as
 * C, so the header is shown to be valid C as well. */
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
  if (icvh_iconv(cd, &in_ptr, &in_len, &out_ptr, &out_left) == (size_t)-1) {
    error = errno;
  }
  *out_len -= out_left;
  if (icvh_close(cd) != 0 && error == 0) error = errno;
  return error;
}
