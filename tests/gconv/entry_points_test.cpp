// SPDX-License-Identifier: MIT
// The bridge's three entry points called directly, with step records built
// by hand: the cases that glibc reaches rarely or never on its own (a
// repeated init, a step that is not the last, a caller's own output
// cursor, a missing counter) but that must still end well.
#include <dlfcn.h>
#include <gconv.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge_support.h"

namespace icv::gconv_test {
namespace {

struct Bridge {
  void* handle = nullptr;
  __gconv_init_fct init = nullptr;
  __gconv_fct convert = nullptr;
  __gconv_end_fct end = nullptr;
};

const Bridge& bridge() {
  static const Bridge b = [] {
    Bridge r;
    r.handle = dlopen((std::string(ICV_TEST_MODULE_DIR) + "/icv_gconv.so").c_str(),
                      RTLD_NOW | RTLD_LOCAL);
    if (r.handle == nullptr) return r;
    r.init = reinterpret_cast<__gconv_init_fct>(dlsym(r.handle, "gconv_init"));
    r.convert = reinterpret_cast<__gconv_fct>(dlsym(r.handle, "gconv"));
    r.end = reinterpret_cast<__gconv_end_fct>(dlsym(r.handle, "gconv_end"));
    return r;
  }();
  return b;
}

// One descriptor's step data over a caller's output buffer, zeroed as
// glibc's iconv_open leaves it.
struct Descriptor {
  __gconv_step_data data;
  unsigned char out[64];
  explicit Descriptor(int flags = __GCONV_IS_LAST) {
    std::memset(&data, 0, sizeof data);
    data.__outbuf = out;
    data.__outbufend = out + sizeof out;
    data.__flags = flags;
    data.__statep = &data.__state;
  }
  Bytes written() const {
    return Bytes(static_cast<const unsigned char*>(out), static_cast<const unsigned char*>(data.__outbuf));
  }
};

struct Result {
  int status;
  std::size_t consumed;
  std::size_t irreversible;
};

Result convert(__gconv_step& step, Descriptor& d, const Bytes& input) {
  const unsigned char* in = input.data();
  std::size_t irreversible = 0;
  const int status = bridge().convert(&step, &d.data, &in, input.data() + input.size(),
                                      nullptr, &irreversible, 0, 0);
  return {status, static_cast<std::size_t>(in - input.data()), irreversible};
}

class EntryPoints : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    ASSERT_NE(bridge().init, nullptr);
    ASSERT_NE(bridge().convert, nullptr);
    ASSERT_NE(bridge().end, nullptr);
    std::memset(&step_, 0, sizeof step_);
  }
  __gconv_step step_;
};

TEST_F(EntryPoints, InitDescribesTheStepAndEndReleasesIt) {
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  EXPECT_NE(step_.__data, nullptr);
  EXPECT_EQ(step_.__min_needed_from, 4);
  EXPECT_EQ(step_.__max_needed_from, 4);
  EXPECT_EQ(step_.__min_needed_to, 2);
  EXPECT_EQ(step_.__max_needed_to, 6);
  bridge().end(&step_);
  EXPECT_EQ(step_.__data, nullptr);
  // And again, as glibc does when a closed pair is opened anew.
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  Descriptor d;
  EXPECT_EQ(convert(step_, d, ucs4({0x41})).status, __GCONV_EMPTY_INPUT);
  EXPECT_EQ(d.written(), (Bytes{0xFE, 0xFF, 0, 0x41}));
  bridge().end(&step_);
}

TEST_F(EntryPoints, RepeatedInitKeepsTheStepUsableUntilTheLastEnd) {
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  void* const record = step_.__data;
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  EXPECT_EQ(step_.__data, record);
  bridge().end(&step_);
  ASSERT_EQ(step_.__data, record);
  Descriptor d;
  EXPECT_EQ(convert(step_, d, ucs4({0x42})).status, __GCONV_EMPTY_INPUT);
  EXPECT_EQ(d.written(), (Bytes{0xFE, 0xFF, 0, 0x42}));
  bridge().end(&step_);
  EXPECT_EQ(step_.__data, nullptr);
}

TEST_F(EntryPoints, RefusedCallsTouchNothing) {
  Descriptor uninitialised;
  const Bytes input = ucs4({0x41});
  EXPECT_EQ(convert(step_, uninitialised, input).status, __GCONV_ILLEGAL_DESCRIPTOR);

  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  // Not the last step: our output would have to feed another step.
  Descriptor middle(0);
  const Result r = convert(step_, middle, input);
  EXPECT_EQ(r.status, __GCONV_ILLEGAL_DESCRIPTOR);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_TRUE(middle.written().empty());
  EXPECT_EQ(middle.data.__state.__count, 0);
  bridge().end(&step_);
}

TEST_F(EntryPoints, ACallersOutputCursorIsUsedAndMoved) {
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  Descriptor d;
  unsigned char own[8] = {};
  unsigned char* cursor = own;
  d.data.__outbufend = own + sizeof own;
  const Bytes input = ucs4({0x41, 0x42});
  const unsigned char* in = input.data();
  std::size_t irreversible = 0;
  EXPECT_EQ(bridge().convert(&step_, &d.data, &in, input.data() + input.size(), &cursor,
                             &irreversible, 0, 0),
            __GCONV_EMPTY_INPUT);
  EXPECT_EQ(cursor, own + 6);
  EXPECT_EQ(d.data.__outbuf, d.out);  // the step's own cursor is left alone
  EXPECT_EQ(Bytes(own, own + 6), (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42}));
  bridge().end(&step_);
}

TEST_F(EntryPoints, WithoutACounterIgnoringIsOff) {
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  Descriptor d(__GCONV_IS_LAST | __GCONV_IGNORE_ERRORS);
  const Bytes input = ucs4({0x41, 0xD800, 0x110000});
  const unsigned char* in = input.data();
  EXPECT_EQ(bridge().convert(&step_, &d.data, &in, input.data() + input.size(), nullptr,
                             nullptr, 0, 0),
            __GCONV_ILLEGAL_INPUT);
  EXPECT_EQ(in, input.data() + 4);
  bridge().end(&step_);
}

TEST_F(EntryPoints, FlushStartsOverAndCountsInvocations) {
  ASSERT_EQ(bridge().init(&step_), __GCONV_OK);
  Descriptor d;
  const Bytes little = {0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0};
  EXPECT_EQ(convert(step_, d, little).status, __GCONV_EMPTY_INPUT);
  EXPECT_EQ(convert(step_, d, Bytes{0x42, 0, 0, 0}).status, __GCONV_EMPTY_INPUT);
  EXPECT_EQ(d.data.__invocation_counter, 2);
  std::size_t irreversible = 0;
  EXPECT_EQ(bridge().convert(&step_, &d.data, nullptr, nullptr, nullptr, &irreversible, 1, 0),
            __GCONV_OK);
  EXPECT_EQ(d.data.__state.__count, 0);
  EXPECT_EQ(convert(step_, d, ucs4({0x43})).status, __GCONV_EMPTY_INPUT);
  EXPECT_EQ(d.written(), (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42, 0xFE, 0xFF, 0, 0x43}));
  bridge().end(&step_);
}

}  // namespace
}  // namespace icv::gconv_test
