// SPDX-License-Identifier: MIT
// Stream: one open conversion stream of a loaded module.
#include <cerrno>
#include <system_error>
#include <utility>

#include "icv_host.h"
#include "loaded_module.h"
#include "whole_input.h"

namespace icv::host {

Stream::Stream(const Module& module, std::int32_t behaviour)
    : module_(module.loaded_), state_(nullptr) {
  // Cleared first so that a nonzero value afterwards comes from this open; a failure that leaves
  // it at 0 is reported as ENOMEM.
  errno = 0;
  ConversionState* s = module_->entry.open_attr(behaviour, nullptr);
  if (s == open_failed() || s == nullptr) {
    throw std::system_error(errno != 0 ? errno : ENOMEM, std::generic_category(),
                            "cannot open a conversion stream");
  }
  state_ = s;
}

Stream::~Stream() {
  if (state_ != nullptr) module_->entry.close(state_);
}

// The source is left with a null state, which its destructor skips, so each state is closed once.
Stream::Stream(Stream&& other) noexcept
    : module_(std::move(other.module_)),
      state_(std::exchange(other.state_, nullptr)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    // The old state has to be closed before module_ is replaced, because close is called through
    // the module that opened it.
    if (state_ != nullptr) module_->entry.close(state_);
    module_ = std::move(other.module_);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

// Passes the module's result and errno through untouched; callers that read errno clear it
// beforehand.
std::size_t Stream::iconv(char** in, std::size_t* in_left, char** out,
                          std::size_t* out_left) noexcept {
  return module_->entry.iconv(state_, in, in_left, out, out_left);
}

// Does not reset the stream, so successive calls continue one conversion. A stop still reports the
// bytes consumed and written before it, with a count of 0.
ConvertResult Stream::convert(std::span<const char> in,
                              std::span<char> out) noexcept {
  // The module takes non-const pointers but never writes to its input.
  char* in_ptr = const_cast<char*>(in.data());
  char* out_ptr = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  errno = 0;
  const std::size_t r = iconv(&in_ptr, &in_left, &out_ptr, &out_left);
  const bool failed = r == FAIL_COUNT;
  return {in.size() - in_left, out.size() - out_left, failed ? 0 : r,
          failed ? errno : 0};
}

void Stream::reset() noexcept {
  module_->entry.iconv(state_, nullptr, nullptr, nullptr, nullptr);
}

int Stream::control(std::int32_t request, std::int32_t& arg) noexcept {
  errno = 0;
  if (module_->entry.iconvctl(state_, request, &arg) == 0) return 0;
  return errno != 0 ? errno : EINVAL;
}

std::int32_t Stream::behaviour() const {
  std::int32_t word = 0;
  errno = 0;
  if (module_->entry.iconvctl(state_, CTL_GET_BEHAVIOUR, &word) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot read the behaviour word");
  }
  return word;
}

// `word` is a copy, so whatever the module writes back through control() never reaches the caller.
void Stream::set_behaviour(std::int32_t word) {
  if (const int error = control(CTL_SET_BEHAVIOUR, word); error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "the module refuses the behaviour word");
  }
}

namespace {

// The C++ API's room: a std::string, which throws when it cannot grow.
class StringOutput final : public OutputBuffer {
 public:
  explicit StringOutput(std::string& s) noexcept : s_(s) {}
  bool allocate(std::size_t size) override {
    // Emptying the string first leaves resize no old contents to carry over when it has to grow.
    s_.clear();
    s_.resize(size == 0 ? 1 : size);
    return true;
  }
  char* data() noexcept override { return s_.data(); }

 private:
  std::string& s_;
};

}  // namespace

// Conversion errors are returned, not thrown, and output before the stop is kept. Two plain BMP
// characters (8 input bytes) get 12 bytes of room; the mark and two units fill 6, and the final
// resize trims the rest.
WholeConversion Stream::convert_all(std::span<const char> in) {
  WholeConversion c;
  StringOutput room(c.output);
  const WholeResult r = convert_whole(*this, in, room, c.output.max_size());
  c.output.resize(r.written);
  c.nonidentical = r.nonidentical;
  c.error = r.error;
  c.error_offset = r.error != 0 ? r.consumed : 0;
  return c;
}

// Applies the same size limit as convert_all, and likewise resets the stream, abandoning any
// conversion in progress.
OutputSize Stream::output_size(std::span<const char> in) noexcept {
  const WholeResult r = measure_whole(*this, in, std::string().max_size());
  return {r.written, r.error, r.error != 0 ? r.consumed : 0};
}

}  // namespace icv::host
