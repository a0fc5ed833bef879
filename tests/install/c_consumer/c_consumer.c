/* SPDX-License-Identifier: MIT */
/* Converts standard input in one call with the installed static host
 * library and writes the output to standard output. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <icv/icv_host_c.h>

int main(void) {
  char in[256];
  size_t inlen = fread(in, 1, sizeof in, stdin);
  char* out = NULL;
  size_t outlen = 0;
  size_t stop = 0;
  icvh_t cd = icvh_open("UTF-16", "UCS-4");
  if (cd == ICVH_FAILED) {
    fprintf(stderr, "%s\n", icvh_last_error());
    return 1;
  }
  if (icvh_convert_all(cd, in, inlen, &out, &outlen, &stop) == ICVH_ICONV_FAILED) {
    fprintf(stderr, "stopped at byte %lu: %s\n", (unsigned long)stop, strerror(errno));
    free(out);
    return 1;
  }
  fwrite(out, 1, outlen, stdout);
  free(out);
  icvh_close(cd);
  return 0;
}
