// SPDX-License-Identifier: MIT
// A stand-in module for the host's refusal tests. Its entry points do
// nothing useful; what matters is what it exports: FAKE_LIB_VERSION sets
// `_lib_version`, FAKE_OMIT_ENTRY leaves `_icv_ucs_restore_hex` out, and
// FAKE_CONSTRUCTOR gives it a constructor that shows whether anything ran
// its code: 1 ends the process, 2 blocks it, 3 creates the file named by
// ICV_FAKE_MARKER.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "icv_module.h"

#if FAKE_CONSTRUCTOR != 0
namespace {
__attribute__((constructor)) void on_load() {
#if FAKE_CONSTRUCTOR == 1
  _exit(42);
#elif FAKE_CONSTRUCTOR == 2
  for (;;) pause();
#else
  if (const char* marker = std::getenv("ICV_FAKE_MARKER")) {
    close(open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
#endif
}
}  // namespace
#endif

extern "C" {

const std::int32_t _lib_version = FAKE_LIB_VERSION;

icv::ConversionState* _icv_open(void) { return icv::open_failed(); }
icv::ConversionState* _icv_open_attr(std::int32_t, void*) {
  return icv::open_failed();
}
void _icv_close(icv::ConversionState*) {}
std::size_t _icv_iconv(icv::ConversionState*, char**, std::size_t*, char**,
                       std::size_t*) {
  errno = EBADF;
  return icv::FAIL_COUNT;
}
std::int32_t _icv_iconvctl(icv::ConversionState*, std::int32_t, void*) {
  return -1;
}
std::int32_t _icv_flag_action(std::int32_t*, std::int32_t, std::int32_t*,
                              std::int32_t) {
  return -1;
}
std::size_t _icv_iconvstr(char*, std::size_t*, char*, std::size_t*,
                          std::int32_t) {
  return icv::FAIL_COUNT;
}
std::size_t _icv_ciconvstr(char*, std::size_t*, char*, std::size_t*,
                           std::int32_t, std::int32_t) {
  return icv::FAIL_COUNT;
}
std::int32_t _icv_restore_hex(char**, std::size_t, char**, std::size_t) {
  return icv::RESTORE_ERROR;
}
#if !FAKE_OMIT_ENTRY
std::int32_t _icv_ucs_restore_hex(icv::ucs_reader, char**, std::size_t, char**,
                                  std::size_t, std::int32_t, std::int32_t) {
  return icv::RESTORE_ERROR;
}
#endif

}  // extern "C"
