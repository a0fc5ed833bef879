// SPDX-License-Identifier: MIT
// The C API (icv_host_c.h) over the C++ one. No exception leaves these
// functions: each failure becomes errno and, for opens, a message kept per
// thread.
#include "icv_host_c.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <system_error>

#include "icv_host.h"
#include "module_lookup.h"
#include "whole_input.h"

// The C header spells the module's constants again for C callers, who
// cannot include the module's C++ header; the words they pass go to the
// module unchanged, so each value must be the module's own.
static_assert(ICVH_NUL_IS_DATA == icv::NUL_IS_DATA);
static_assert(ICVH_SUBSTITUTE_BAD_INPUT == icv::SUBSTITUTE_BAD_INPUT);
static_assert(ICVH_DROP_ILLEGAL == icv::DROP_ILLEGAL);
static_assert(ICVH_HEX_ILLEGAL == icv::HEX_ILLEGAL);
static_assert(ICVH_UNHEX_ILLEGAL == icv::UNHEX_ILLEGAL);
static_assert(ICVH_DROP_NONIDENTICAL == icv::DROP_NONIDENTICAL);
static_assert(ICVH_HEX_NONIDENTICAL == icv::HEX_NONIDENTICAL);
static_assert(ICVH_UNHEX_NONIDENTICAL == icv::UNHEX_NONIDENTICAL);
static_assert(ICVH_GATED_MODE == icv::GATED_MODE);
static_assert(ICVH_CTL_GET_BEHAVIOUR == icv::CTL_GET_BEHAVIOUR);
static_assert(ICVH_CTL_GET_DROP_BOTH == icv::CTL_GET_DROP_BOTH);
static_assert(ICVH_CTL_GET_GATED == icv::CTL_GET_GATED);
static_assert(ICVH_CTL_SET_BEHAVIOUR == icv::CTL_SET_BEHAVIOUR);
static_assert(ICVH_CTL_SET_DROP_BOTH == icv::CTL_SET_DROP_BOTH);
static_assert(ICVH_CTL_SET_GATED == icv::CTL_SET_GATED);
static_assert(ICVH_CTL_PROBE == icv::CTL_PROBE && icv::CTL_LAST == icv::CTL_PROBE,
              "a new control request needs its C name too");
static_assert(ICVH_ICONV_FAILED == icv::FAIL_COUNT);

struct icvh_stream {
  icv::host::Stream stream;
};

namespace {

thread_local char last_error[icv::host::MESSAGE_CAPACITY];

void remember(const char* message) noexcept {
  std::strncpy(last_error, message, sizeof last_error - 1);
  last_error[sizeof last_error - 1] = '\0';
}

bool usable(icvh_t cd) noexcept { return cd != nullptr && cd != ICVH_FAILED; }

// The C API's room: one malloc'd block, handed to the caller at the end.
class MallocOutput final : public icv::host::OutputBuffer {
 public:
  ~MallocOutput() { std::free(data_); }
  bool allocate(std::size_t size) noexcept override {
    std::free(data_);
    data_ = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    return data_ != nullptr;
  }
  char* data() noexcept override { return data_; }
  // Gives the block up to the caller, cut down to `size` bytes where the
  // C library can do that in place or cheaply.
  char* release(std::size_t size) noexcept {
    char* block = std::exchange(data_, nullptr);
    if (void* smaller = std::realloc(block, size == 0 ? 1 : size)) {
      block = static_cast<char*>(smaller);
    }
    return block;
  }

 private:
  char* data_ = nullptr;
};

// A malloc'd block never exceeds PTRDIFF_MAX bytes.
constexpr std::size_t kMaxBlock = PTRDIFF_MAX;

}  // namespace

extern "C" {

icvh_t icvh_open_behaviour(const char* tocode, const char* fromcode,
                           int32_t behaviour) {
  if (tocode == nullptr || fromcode == nullptr) {
    remember("null encoding name");
    errno = EINVAL;
    return ICVH_FAILED;
  }
  try {
    const auto module = icv::host::Module::load(fromcode, tocode);
    auto* cd = new icvh_stream{icv::host::Stream(module, behaviour)};
    last_error[0] = '\0';
    return cd;
  } catch (const icv::host::ModuleError& e) {
    remember(e.what());
    errno = EINVAL;
  } catch (const std::system_error& e) {
    remember(e.what());
    errno = e.code().value();
  } catch (const std::bad_alloc&) {
    remember("out of memory");
    errno = ENOMEM;
  } catch (...) {
    remember("unexpected failure");
    errno = EINVAL;
  }
  return ICVH_FAILED;
}

icvh_t icvh_open(const char* tocode, const char* fromcode) {
  return icvh_open_behaviour(tocode, fromcode, 0);
}

size_t icvh_iconv(icvh_t cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                  size_t* outbytesleft) {
  if (!usable(cd)) {
    errno = EBADF;
    return ICVH_ICONV_FAILED;
  }
  return cd->stream.iconv(inbuf, inbytesleft, outbuf, outbytesleft);
}

int icvh_control(icvh_t cd, int32_t request, int32_t* arg) {
  if (!usable(cd)) {
    errno = EBADF;
    return -1;
  }
  if (arg == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int error = cd->stream.control(request, *arg);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

size_t icvh_convert_all(icvh_t cd, const char* in, size_t inlen, char** out,
                        size_t* outlen, size_t* stop) {
  // Whatever fails, the caller may free *out.
  if (out != nullptr) *out = nullptr;
  if (outlen != nullptr) *outlen = 0;
  if (!usable(cd)) {
    errno = EBADF;
    return ICVH_ICONV_FAILED;
  }
  if (out == nullptr || outlen == nullptr || (in == nullptr && inlen != 0)) {
    errno = EINVAL;
    return ICVH_ICONV_FAILED;
  }
  MallocOutput room;
  const icv::host::WholeResult r =
      icv::host::convert_whole(cd->stream, {in, inlen}, room, kMaxBlock);
  if (stop != nullptr) *stop = r.consumed;
  if (r.error == 0 || r.error == EILSEQ || r.error == EINVAL) {
    *out = room.release(r.written);
    *outlen = r.written;
  }
  if (r.error == 0) return r.nonidentical;
  errno = r.error;
  return ICVH_ICONV_FAILED;
}

int icvh_output_size(icvh_t cd, const char* in, size_t inlen, size_t* outlen,
                     size_t* stop) {
  if (!usable(cd)) {
    errno = EBADF;
    return -1;
  }
  if (outlen == nullptr || (in == nullptr && inlen != 0)) {
    errno = EINVAL;
    return -1;
  }
  const icv::host::WholeResult r =
      icv::host::measure_whole(cd->stream, {in, inlen}, kMaxBlock);
  *outlen = r.written;
  if (stop != nullptr) *stop = r.consumed;
  if (r.error == 0) return 0;
  errno = r.error;
  return -1;
}

int icvh_close(icvh_t cd) {
  if (!usable(cd)) {
    errno = EBADF;
    return -1;
  }
  delete cd;
  return 0;
}

const char* icvh_last_error(void) { return last_error; }

}  // extern "C"
