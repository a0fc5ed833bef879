/* SPDX-License-Identifier: MIT */
/* The host's C API, shaped like POSIX iconv so that existing code can
 * switch to it by renaming three calls:
 *
 *   icvh_t cd = icvh_open("UTF-16", "UCS-4");     // tocode, fromcode
 *   if (cd == ICVH_FAILED) { fprintf(stderr, "%s\n", icvh_last_error()); }
 *   size_t n = icvh_iconv(cd, &in, &inleft, &out, &outleft);
 *   icvh_iconv(cd, NULL, NULL, NULL, NULL);        // reset the stream
 *   icvh_close(cd);
 *
 * icvh_open finds the module on the search path (ICV_MODULE_PATH, the
 * installed module directory, the build tree when run from it) and fails
 * with errno EINVAL when there is none or it is refused; icvh_last_error
 * then gives the one-line reason, per thread. icvh_iconv returns the
 * number of characters converted non-identically, or (size_t)-1 with errno
 * EILSEQ, EINVAL (incomplete character at the end of the input), E2BIG or
 * EBADF, and always leaves the four positions where conversion stopped.
 * One handle must not be used by two threads at once; separate handles
 * may be used on separate threads freely. */
#ifndef ICV_HOST_ICV_HOST_C_H
#define ICV_HOST_ICV_HOST_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct icvh_stream* icvh_t;

/* What a failed open returns, like (iconv_t)-1. */
#define ICVH_FAILED ((icvh_t)(~(uintptr_t)0))

icvh_t icvh_open(const char* tocode, const char* fromcode);
/* As icvh_open, with the stream's behaviour word (icv_module.h). */
icvh_t icvh_open_behaviour(const char* tocode, const char* fromcode,
                           int32_t behaviour);
size_t icvh_iconv(icvh_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                  size_t* outbytesleft);
/* A control request on the stream (CTL_* in icv_module.h); 0 or -1. */
int icvh_control(icvh_t cd, int32_t request, int32_t* arg);
/* 0, or -1 with errno EBADF for a null or failed handle. */
int icvh_close(icvh_t cd);
/* The reason of this thread's last failed open, or "". */
const char* icvh_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_ICV_HOST_C_H */
