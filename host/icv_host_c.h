/* SPDX-License-Identifier: MIT */
/* The host's C API, shaped like POSIX iconv so that existing code can
 * switch to it by renaming three calls:
 *
 *   icvh_t cd = icvh_open("UTF-16", "UCS-4");     (tocode, fromcode)
 *   if (cd == ICVH_FAILED) { fprintf(stderr, "%s\n", icvh_last_error()); }
 *   size_t n = icvh_iconv(cd, &in, &inleft, &out, &outleft);
 *   icvh_iconv(cd, NULL, NULL, NULL, NULL);        (resets the stream)
 *   icvh_close(cd);
 *
 * or, for a whole input at once, into a buffer that the library allocates
 * and the caller frees:
 *
 *   char *out; size_t outlen, stop;
 *   if (icvh_convert_all(cd, in, inlen, &out, &outlen, &stop) ==
 *       ICVH_ICONV_FAILED) { ... errno, and stop for EILSEQ and EINVAL }
 *   free(out);
 *
 * Installed as <icv/icv_host_c.h>; link with -licv_host (pkg-config
 * icv_host). The header is plain C (C89 and later) and needs nothing but
 * the C library's headers and icv_version.h beside it.
 *
 * icvh_open finds the module on the search path (ICV_MODULE_PATH, the
 * module directory of the installed tree the library belongs to, the
 * configured one, the build tree when run from it) and fails with errno
 * EINVAL when there is none or it is refused; icvh_last_error then gives
 * the one-line reason, per thread. icvh_iconv returns the number of
 * characters converted non-identically, or ICVH_ICONV_FAILED
 * ((size_t)-1) with errno EILSEQ, EINVAL (incomplete character at the end
 * of the input), E2BIG or EBADF, and always leaves the four positions
 * where conversion stopped. One handle must not be used by two threads at
 * once; separate handles may be used on separate threads freely. */
#ifndef ICV_HOST_ICV_HOST_C_H
#define ICV_HOST_ICV_HOST_C_H

#include <stddef.h>
#include <stdint.h>

#include "icv_version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct icvh_stream* icvh_t;

/* What a failed open returns, like (iconv_t)-1. */
#define ICVH_FAILED ((icvh_t)(~(uintptr_t)0))
/* What a failed icvh_iconv returns, like iconv's (size_t)-1. */
#define ICVH_ICONV_FAILED ((size_t)-1)

/* Bits of the behaviour word, for icvh_open_behaviour and
 * ICVH_CTL_SET_BEHAVIOUR. Bits not named here are stored and kept. */
enum {
  ICVH_NUL_IS_DATA = 0x0001,          /* one-shot conversion: NUL is data */
  ICVH_SUBSTITUTE_BAD_INPUT = 0x0002, /* illegal, cut-off input -> U+FFFD */
  ICVH_DROP_ILLEGAL = 0x0100,         /* illegal characters are skipped */
  ICVH_HEX_ILLEGAL = 0x0200,          /* ... written as IL--hh escapes */
  ICVH_UNHEX_ILLEGAL = 0x0400,        /* IL--hh in the input -> byte hh */
  ICVH_DROP_NONIDENTICAL = 0x0800,    /* above U+10FFFF: skipped */
  ICVH_HEX_NONIDENTICAL = 0x1000,     /* ... written as NI--hh escapes */
  ICVH_UNHEX_NONIDENTICAL = 0x2000,   /* NI--hh in the input -> byte hh */
  ICVH_GATED_MODE = 0x4000            /* stored only; refused by requests */
};

/* Control requests for icvh_control. The GET requests write their answer
 * to *arg (the word, or 1/0 for DROP_BOTH and GATED); the SET requests
 * read it; PROBE answers 1. */
enum {
  ICVH_CTL_GET_BEHAVIOUR = 1,
  ICVH_CTL_GET_DROP_BOTH = 2,
  ICVH_CTL_GET_GATED = 3,
  ICVH_CTL_SET_BEHAVIOUR = 4,
  ICVH_CTL_SET_DROP_BOTH = 5,
  ICVH_CTL_SET_GATED = 6,
  ICVH_CTL_PROBE = 7
};

icvh_t icvh_open(const char* tocode, const char* fromcode);
/* As icvh_open, with the stream's behaviour word (ICVH_* bits above). */
icvh_t icvh_open_behaviour(const char* tocode, const char* fromcode,
                           int32_t behaviour);
size_t icvh_iconv(icvh_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                  size_t* outbytesleft);
/* A control request on the stream (ICVH_CTL_* above); 0, or -1 with errno
 * EINVAL (unknown request, null arg), ENOTSUP (refused word) or EBADF. */
int icvh_control(icvh_t cd, int32_t request, int32_t* arg);
/* Converts the `inlen` bytes at `in` as a whole stream of their own (the
 * stream is reset before and after; the end of the input is the end of the
 * stream) into a buffer allocated with malloc, which grows as needed:
 * *out gets the buffer and *outlen the bytes written. Returns the number
 * of characters converted non-identically, or ICVH_ICONV_FAILED with
 * errno: EILSEQ (an illegal character) or EINVAL (the input ends inside a
 * character) at the input byte *stop, with the output before it in *out;
 * ENOMEM or EOVERFLOW (the output cannot be allocated), EBADF (bad
 * handle) or EINVAL (null out or outlen), each with *out NULL and *outlen
 * 0. `stop` may be NULL;
 * on success it gets `inlen`. The caller frees a non-NULL *out with
 * free(), after a failure too. */
size_t icvh_convert_all(icvh_t cd, const char* in, size_t inlen, char** out,
                        size_t* outlen, size_t* stop);
/* The exact number of bytes icvh_convert_all would write for the same
 * input, into *outlen, without keeping any output: 0, or -1 with errno
 * EILSEQ or EINVAL at the input byte *stop (and *outlen the size of the
 * output before it), EOVERFLOW, EBADF, or EINVAL for a null outlen. */
int icvh_output_size(icvh_t cd, const char* in, size_t inlen, size_t* outlen,
                     size_t* stop);
/* 0, or -1 with errno EBADF for a null or failed handle. */
int icvh_close(icvh_t cd);
/* The reason of this thread's last failed open, or "". */
const char* icvh_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_ICV_HOST_C_H */
