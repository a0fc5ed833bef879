// SPDX-License-Identifier: MIT
// The host's C++ API: a loaded module, streams that convert through it,
// one-shot conversion, and the list of modules on the search path.
//
//   auto module = icv::host::Module::load("UCS-4", "UTF-16");
//   icv::host::Stream stream(module, icv::HEX_ILLEGAL);
//   auto r = stream.convert(input, output);   // r.consumed, r.written, ...
//   auto all = stream.convert_all(input);     // all.output, all.error, ...
//
// A Module is a cheap, copyable reference to one loaded shared object; the
// object stays loaded while any Module copy or Stream of it lives. One
// module serves any number of streams on any number of threads; a single
// stream, like the module's own state, must be used by one thread at a time.
// Loading failures throw ModuleError with a one-line message naming the
// file and the reason; conversion reports errno values in its result.
//
// Installed as <icv/icv_host.h>, beside icv_module.h (the module's own
// interface: the behaviour bits such as icv::HEX_ILLEGAL) and the C API.
// Link with icv::host (CMake: find_package(icv_host)) or -licv_host. Only
// the declarations here are the library's interface; its lookup and
// loading records stay inside it.
#ifndef ICV_HOST_ICV_HOST_H
#define ICV_HOST_ICV_HOST_H

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "icv_host.h needs C++20 (std::span); C programs use icv_host_c.h"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "icv_module.h"
#include "icv_version.h"

namespace icv::host {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one conversion call did. `error` is 0 on success, else the errno
// value of the stop (EILSEQ, EINVAL, E2BIG, ...); `consumed` and `written`
// are exact either way, so a caller can resume after E2BIG and EINVAL.
// `nonidentical` is the module's count; a stopped call's count is lost.
struct ConvertResult {
  std::size_t consumed;
  std::size_t written;
  std::size_t nonidentical;
  int error;
};

// A whole input converted in one call (Stream::convert_all). `output` is
// everything written, up to the stop if there was one. `error` is 0, or
// the errno value of the stop: EILSEQ (an illegal character) or EINVAL
// (the input ends inside a character), each at the byte `error_offset` of
// the input, or EOVERFLOW when the output would not fit a std::string.
// `nonidentical` is the module's count, 0 after a stop.
struct WholeConversion {
  std::string output;
  std::size_t nonidentical = 0;
  int error = 0;
  std::size_t error_offset = 0;
};

// The exact size of a whole input's output (Stream::output_size): the
// `bytes` that convert_all would write, up to the stop if there is one;
// `error` and `error_offset` as in WholeConversion.
struct OutputSize {
  std::size_t bytes = 0;
  int error = 0;
  std::size_t error_offset = 0;
};

class Module {
 public:
  // Finds the module for the two encodings on the search path (see
  // icv_host(3): an extra first directory when given, ICV_MODULE_PATH, the
  // installed tree's module directory, the configured one) and loads it.
  static Module load(std::string_view from, std::string_view to,
                     const char* extra_first_dir = nullptr);
  // Loads the module in the file at the absolute `path`.
  static Module load_file(const std::string& path);

  const std::string& path() const noexcept;
  std::int32_t lib_version() const noexcept;

  // Converts one whole array on a private stream (the module's one-shot
  // conversion): ends at the first NUL character unless `flags` has
  // NUL_IS_DATA; only NUL_IS_DATA and SUBSTITUTE_BAD_INPUT take effect.
  ConvertResult convert_string(std::span<const char> in, std::span<char> out,
                               std::int32_t flags) const noexcept;

  struct Loaded;  // the dlopen handle, path and entry points

 private:
  explicit Module(std::shared_ptr<const Loaded> loaded) noexcept;
  std::shared_ptr<const Loaded> loaded_;
  friend class Stream;
};

class Stream {
 public:
  // Opens a stream with the behaviour word `behaviour`; throws
  // std::system_error when the module cannot open one.
  explicit Stream(const Module& module, std::int32_t behaviour = 0);
  ~Stream();
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Converts as much of `in` as fits into `out`.
  ConvertResult convert(std::span<const char> in,
                        std::span<char> out) noexcept;
  // The module's conversion call itself, for callers that keep their own
  // cursors: same arguments and result as _icv_iconv.
  std::size_t iconv(char** in, std::size_t* in_left, char** out,
                    std::size_t* out_left) noexcept;
  // Starts the stream over: the next input's first bytes are examined for
  // a mark again and the next output begins with FE FF again.
  void reset() noexcept;

  // Converts all of `in` as a stream of its own, whose end is the end of
  // the input, into a string that grows as needed: the stream is reset
  // before and after, so its output begins with FE FF (when there is any)
  // and the stream is ready for the next input. Throws std::bad_alloc
  // when the output cannot be allocated.
  WholeConversion convert_all(std::span<const char> in);
  // The exact number of bytes convert_all(in) would write, found without
  // keeping any output; the stream is reset before and after.
  OutputSize output_size(std::span<const char> in) noexcept;

  // The behaviour word, read and replaced through the control requests.
  // set_behaviour throws std::system_error when the module refuses the
  // word (ENOTSUP for GATED_MODE).
  std::int32_t behaviour() const;
  void set_behaviour(std::int32_t word);
  // Any control request; returns 0 or the errno value of the refusal.
  int control(std::int32_t request, std::int32_t& arg) noexcept;

 private:
  std::shared_ptr<const Module::Loaded> module_;
  ConversionState* state_;
};

// One module file on the search path, as `icvconv -l` shows it.
struct ModuleListing {
  std::string path;
  std::int32_t lib_version;  // as the file holds it; 0 when it has none
  std::string refusal;       // why it is no module; empty when it checks out
  bool shadowed;             // a lookup by its names takes another file
};

// Every FROM+TO.so file in the search-path directories, in search order,
// each checked without loading it: no code of a listed file runs.
std::vector<ModuleListing> list_modules(const char* extra_first_dir = nullptr);

}  // namespace icv::host

#endif  // ICV_HOST_ICV_HOST_H
