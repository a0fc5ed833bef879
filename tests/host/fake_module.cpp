// SPDX-License-Identifier: MIT
// A stand-in module for the host's refusal tests. Its entry points do
// nothing useful; what matters is what it exports: FAKE_LIB_VERSION sets
// `_lib_version`, and FAKE_OMIT_ENTRY leaves `_icv_ucs_restore_hex` out.
#include <cerrno>

#include "icv_module.h"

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
