// SPDX-License-Identifier: MIT
// The bridge's three entry points called directly, with step records built
// by hand: the cases that glibc reaches rarely or never on its own (a
// repeated init, a step that is not the last, a caller's own output
// cursor, a missing counter, a next step that takes only part of what it
// is given) but that must still end well.
#include <dlfcn.h>
#include <gconv.h>
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_support.h"
#include "next_step.h"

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
    name(&step_, FROM_NAME, TO_NAME);
  }
  static void name(__gconv_step* step, const char* from, const char* to) {
    step->__from_name = const_cast<char*>(from);
    step->__to_name = const_cast<char*>(to);
  }
  static constexpr char FROM_NAME[] = "UCS-4-BIG-ENDIAN//";
  static constexpr char TO_NAME[] = "UTF-16-BIG-ENDIAN//";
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

TEST_F(EntryPoints, InitTakesOnlyTheBridgesOwnSteps) {
  struct Names {
    const char* from;
    const char* to;
    int status;
  };
  const Names names[] = {
      {"ucs-4-big-endian//", "utf-16-big-endian//", __GCONV_OK},
      {"UCS-4-BIG-ENDIAN//", "INTERNAL", __GCONV_OK},
      {"INTERNAL", "UTF-16-BIG-ENDIAN//", __GCONV_OK},
      {"UTF-8//", "INTERNAL", __GCONV_NOCONV},
      {"INTERNAL", "UCS-4-BIG-ENDIAN//", __GCONV_NOCONV},
      {"UTF-16-BIG-ENDIAN//", "UCS-4-BIG-ENDIAN//", __GCONV_NOCONV},
      {"UCS-4-BIG-ENDIANX//", "INTERNAL", __GCONV_NOCONV},
      {nullptr, "INTERNAL", __GCONV_NOCONV},
  };
  for (const Names& n : names) {
    SCOPED_TRACE(std::string(n.from != nullptr ? n.from : "(null)") + " " + n.to);
    __gconv_step step{};
    name(&step, n.from, n.to);
    EXPECT_EQ(bridge().init(&step), n.status);
    EXPECT_EQ(step.__data != nullptr, n.status == __GCONV_OK);
    bridge().end(&step);
    EXPECT_EQ(step.__data, nullptr);
  }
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

TEST_F(EntryPoints, TheStepToInternalIsTakenOnlyWithPointersItCanRead) {
  // As glibc leaves a step it loaded from a file before calling its init:
  // the three pointers mangled. Whatever the guard, the host's scheme is
  // read; one pointer that does not fit makes the step refuse, as an
  // unsupported pair, since it could not call the next step safely.
  const int rotation = icv::gconv::HOST_MANGLING.rotation;
  const auto mangle = [rotation](auto f, std::uintptr_t guard) {
    return reinterpret_cast<decltype(f)>(
        std::rotl(icv::gconv::address_of(f) ^ guard, rotation));
  };
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits);
    __gconv_step step{};
    name(&step, FROM_NAME, "INTERNAL");
    void* const file = &step;
    step.__shlib_handle = static_cast<__gconv_loaded_object*>(file);
    const std::uintptr_t guard = 0x3C5A96F0u;
    step.__fct = mangle(bridge().convert, guard);
    step.__init_fct = mangle(bridge().init, guard);
    step.__end_fct = mangle(bridge().end, fits ? guard : guard ^ 1);
    const bool taken = fits && icv::gconv::HOST_MANGLING.known;
    errno = 0;
    EXPECT_EQ(bridge().init(&step), taken ? __GCONV_OK : __GCONV_NOCONV);
    EXPECT_EQ(step.__data != nullptr, taken);
    if (!taken) {
      EXPECT_EQ(errno, EINVAL);
    }
    bridge().end(&step);
  }
}

// A next step for the step to INTERNAL: records the characters it is
// given and takes at most `take` of each handful (all when negative).
struct NextStep {
  std::vector<std::uint32_t> received;
  long take = -1;
  int calls = 0;
  int flushes = 0;
};
NextStep next_step;

int fake_next(__gconv_step*, __gconv_step_data*, const unsigned char** in,
              const unsigned char* end, unsigned char**, std::size_t*, int do_flush, int) {
  if (do_flush != 0) {
    ++next_step.flushes;
    return __GCONV_OK;
  }
  ++next_step.calls;
  long taken = 0;
  while (*in < end && (next_step.take < 0 || taken < next_step.take)) {
    std::uint32_t c;
    std::memcpy(&c, *in, sizeof c);
    next_step.received.push_back(c);
    *in += sizeof c;
    ++taken;
  }
  return *in == end ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT;
}

// Our step to INTERNAL followed by the fake one, with an intermediate
// buffer of a few characters, so that a conversion takes many rounds.
class ToInternal : public EntryPoints {
 protected:
  void SetUp() override {
    EntryPoints::SetUp();
    std::memset(steps_, 0, sizeof steps_);
    name(&steps_[0], FROM_NAME, "INTERNAL");
    ASSERT_EQ(bridge().init(&steps_[0]), __GCONV_OK);
    // Not loaded from a file: glibc would leave both pointers unmangled.
    steps_[0].__fct = bridge().convert;
    steps_[1].__fct = &fake_next;
    std::memset(data_, 0, sizeof data_);
    data_[0].__outbuf = buffer_;
    data_[0].__outbufend = buffer_ + sizeof buffer_;
    data_[0].__statep = &data_[0].__state;
    data_[1].__flags = __GCONV_IS_LAST;
    data_[1].__statep = &data_[1].__state;
    next_step = NextStep{};
  }
  void TearDown() override { bridge().end(&steps_[0]); }

  Result convert_from(const Bytes& input, std::size_t offset, int flags = 0) {
    data_[0].__flags = flags;
    const unsigned char* begin = input.data() + offset;
    const unsigned char* in = begin;
    std::size_t irreversible = 0;
    const int status = bridge().convert(&steps_[0], &data_[0], &in, input.data() + input.size(),
                                        nullptr, &irreversible, 0, 0);
    return {status, static_cast<std::size_t>(in - begin), irreversible};
  }

  __gconv_step steps_[2];
  __gconv_step_data data_[2];
  unsigned char buffer_[5 * 4];  // five INTERNAL characters
};

TEST_F(ToInternal, HandsOnTheModulesCharactersRoundAfterRound) {
  // The mark, then 4 x (A, U+1F600, above U+10FFFF, U+FEFF).
  Bytes input = ucs4({0xFEFF});
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 4; ++i) {
    input = concat({input, ucs4({0x41, 0x1F600, 0x110000, 0xFEFF})});
    expected.insert(expected.end(), {0x41, 0x1F600, 0xFFFD, 0xFEFF});
  }
  const Result r = convert_from(input, 0);
  EXPECT_EQ(r.status, __GCONV_EMPTY_INPUT);
  EXPECT_EQ(r.consumed, input.size());
  EXPECT_EQ(r.irreversible, 4u);
  EXPECT_EQ(next_step.received, expected);
  EXPECT_EQ(next_step.calls, 4);  // 16 characters, five a round

  // A flush starts the stream over and reaches the next step.
  std::size_t irreversible = 0;
  EXPECT_EQ(bridge().convert(&steps_[0], &data_[0], nullptr, nullptr, nullptr, &irreversible, 1, 0),
            __GCONV_OK);
  EXPECT_EQ(next_step.flushes, 1);
  EXPECT_EQ(data_[0].__state.__count, 0);
}

TEST_F(ToInternal, ANextStepThatStopsEarlyGetsTheRestNextTime) {
  const Bytes input = concat({ucs4({0xFEFF, 0x41}), ucs4({0xD800}), ucs4({0x42, 0x43, 0x110000, 0x44})});
  // The next step takes two characters and says its output is full: the
  // input must stop right after the second one it took (A, B), with the
  // dropped surrogate between them consumed, when ignoring errors.
  next_step.take = 2;
  const Result first = convert_from(input, 0, __GCONV_IGNORE_ERRORS);
  EXPECT_EQ(first.status, __GCONV_FULL_OUTPUT);
  EXPECT_EQ(first.consumed, 16u);
  EXPECT_EQ(next_step.received, (std::vector<std::uint32_t>{0x41, 0x42}));
  // The rest, taken whole; the dropped value above U+10FFFF makes the call
  // end in ILLEGAL_INPUT once all is used, and the mark is not looked for
  // again.
  next_step.take = -1;
  const Result rest = convert_from(input, first.consumed, __GCONV_IGNORE_ERRORS);
  EXPECT_EQ(rest.status, __GCONV_ILLEGAL_INPUT);
  EXPECT_EQ(rest.consumed, input.size() - first.consumed);
  EXPECT_EQ(next_step.received, (std::vector<std::uint32_t>{0x41, 0x42, 0x43, 0x44}));

  // Without ignoring, a next step that takes nothing leaves the whole
  // input, mark included, for the next call.
  ASSERT_EQ(bridge().convert(&steps_[0], &data_[0], nullptr, nullptr, nullptr, nullptr, 2, 0),
            __GCONV_OK);
  next_step = NextStep{};
  next_step.take = 0;
  const Result none = convert_from(input, 0);
  EXPECT_EQ(none.status, __GCONV_FULL_OUTPUT);
  EXPECT_EQ(none.consumed, 4u);  // the mark gives no character and is taken
  EXPECT_TRUE(next_step.received.empty());
}

TEST_F(ToInternal, AsTheLastStepAFullOutputSaysSo) {
  // The chain ends in INTERNAL: room for two characters of three. The
  // value dropped after the second is taken with it; the third is not.
  data_[0].__flags = __GCONV_IS_LAST | __GCONV_IGNORE_ERRORS;
  data_[0].__outbufend = buffer_ + 2 * 4;
  const Bytes input = ucs4({0x41, 0x42, 0x110000, 0x43});
  const unsigned char* in = input.data();
  std::size_t irreversible = 0;
  EXPECT_EQ(bridge().convert(&steps_[0], &data_[0], &in, input.data() + input.size(), nullptr,
                             &irreversible, 0, 0),
            __GCONV_FULL_OUTPUT);
  EXPECT_EQ(in - input.data(), 12);
  EXPECT_EQ(data_[0].__outbuf, buffer_ + 8);
  std::uint32_t written[2];
  std::memcpy(written, buffer_, sizeof written);
  EXPECT_EQ(written[0], 0x41u);
  EXPECT_EQ(written[1], 0x42u);
  EXPECT_EQ(next_step.calls, 0);
}

TEST_F(ToInternal, ANextStepPointerThatCannotBeCheckedIsNotCalled) {
  // As if glibc had loaded our step from a file, with a pointer that is
  // not our gconv mangled the way this build expects.
  void* const shlib = &steps_;
  steps_[0].__shlib_handle = static_cast<__gconv_loaded_object*>(shlib);
  steps_[0].__fct = reinterpret_cast<__gconv_fct>(reinterpret_cast<std::uintptr_t>(bridge().convert) ^ 0x5A5A0000u);
  steps_[1].__shlib_handle = static_cast<__gconv_loaded_object*>(shlib);
  const Bytes input = ucs4({0x41});
  const Result r = convert_from(input, 0);
  EXPECT_EQ(r.status, __GCONV_ILLEGAL_DESCRIPTOR);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(next_step.calls, 0);
}

}  // namespace
}  // namespace icv::gconv_test
