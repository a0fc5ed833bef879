// SPDX-License-Identifier: MIT
// How the bridge reads the next step's function from the pointers glibc
// mangled, for each scheme it knows, with steps made here: a guard worked
// out from one pointer is used only when it undoes the others as well.
// Every scheme is tried on every architecture; the chains through glibc
// itself (ThroughInternal.*) show the host's own.
#include <gconv.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "next_step.h"

namespace icv::gconv_test {
namespace {

using icv::gconv::address_of;
using icv::gconv::Mangling;
using icv::gconv::OwnFunctions;

int own_fct(__gconv_step*, __gconv_step_data*, const unsigned char**, const unsigned char*,
            unsigned char**, std::size_t*, int, int) {
  return __GCONV_OK;
}
int own_init(__gconv_step*) { return __GCONV_OK; }
void own_end(__gconv_step*) {}
int next_fct(__gconv_step*, __gconv_step_data*, const unsigned char**, const unsigned char*,
             unsigned char**, std::size_t*, int, int) {
  return __GCONV_OK;
}

constexpr OwnFunctions OWN{&own_fct, &own_init, &own_end};

template <typename Function>
Function mangled(Function f, std::uintptr_t guard, int rotation) {
  return reinterpret_cast<Function>(std::rotl(address_of(f) ^ guard, rotation));
}

// Our step and the next one as glibc lays them out after loading both
// from files.
struct Chain {
  __gconv_step steps[2]{};
  Chain(std::uintptr_t guard, int rotation) {
    void* const file = &steps;
    for (__gconv_step& s : steps) s.__shlib_handle = static_cast<__gconv_loaded_object*>(file);
    steps[0].__fct = mangled(OWN.fct, guard, rotation);
    steps[0].__init_fct = mangled(OWN.init, guard, rotation);
    steps[0].__end_fct = mangled(OWN.end, guard, rotation);
    steps[1].__fct = mangled(&next_fct, guard, rotation);
  }
};

// Not a value any guard would be, but one whose every bit counts.
constexpr std::uintptr_t GUARD = static_cast<std::uintptr_t>(0xA5C3'1E87'5F20'9B64u);

TEST(NextStep, EachKnownSchemeGivesTheNextFunction) {
  // x86-64, i386 (and x32), the xor-only architectures.
  for (const int rotation : {17, 9, 0}) {
    SCOPED_TRACE(rotation);
    const Chain c(GUARD, rotation);
    const auto p = icv::gconv::step_pointers(&c.steps[0], OWN, Mangling{true, rotation});
    ASSERT_TRUE(p.usable);
    EXPECT_EQ(p.guard, GUARD);
    EXPECT_EQ(p.demangle(address_of(c.steps[1].__fct)), address_of(&next_fct));
  }
  // The host's own scheme, through the function the bridge calls.
  if (icv::gconv::HOST_MANGLING.known) {
    const Chain c(GUARD, icv::gconv::HOST_MANGLING.rotation);
    EXPECT_EQ(icv::gconv::next_step_function(&c.steps[0], OWN, &c.steps[1]), &next_fct);
  }
}

TEST(NextStep, AGuardThatDoesNotUndoEveryPointerIsRefused) {
  // The wrong rotation: the guard from gconv's pointer does not give
  // gconv_init's and gconv_end's.
  for (const auto& [actual, assumed] : {std::pair{17, 0}, {0, 17}, {9, 17}, {17, 9}}) {
    SCOPED_TRACE(testing::Message() << actual << " taken for " << assumed);
    const Chain c(GUARD, actual);
    EXPECT_FALSE(icv::gconv::step_pointers(&c.steps[0], OWN, Mangling{true, assumed}).usable);
  }
  // One pointer that is not what the others say: refused whichever it is.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    Chain c(GUARD, 0);
    if (which == 0) {
      c.steps[0].__init_fct = mangled(OWN.init, GUARD ^ 0x10, 0);
    } else {
      c.steps[0].__end_fct = nullptr;
    }
    EXPECT_FALSE(icv::gconv::step_pointers(&c.steps[0], OWN, Mangling{true, 0}).usable);
    EXPECT_EQ(icv::gconv::next_step_function(&c.steps[0], OWN, &c.steps[1]), nullptr);
  }
}

TEST(NextStep, AnUnknownSchemeTakesOnlyPlainPointers) {
  const Mangling unknown{false, 0};
  const Chain xored(GUARD, 0);
  EXPECT_FALSE(icv::gconv::step_pointers(&xored.steps[0], OWN, unknown).usable);
  // A glibc that mangles nothing here stores every pointer as it is.
  const Chain plain(0, 0);
  const auto p = icv::gconv::step_pointers(&plain.steps[0], OWN, unknown);
  ASSERT_TRUE(p.usable);
  EXPECT_EQ(p.demangle(address_of(plain.steps[1].__fct)), address_of(&next_fct));
}

TEST(NextStep, StepsNotLoadedFromFilesAreTakenAsTheyAre) {
  // A next step built into libc: its pointer is plain even in a chain
  // whose other steps are mangled.
  Chain c(GUARD, icv::gconv::HOST_MANGLING.rotation);
  c.steps[1].__shlib_handle = nullptr;
  c.steps[1].__fct = &next_fct;
  if (icv::gconv::HOST_MANGLING.known) {
    EXPECT_EQ(icv::gconv::next_step_function(&c.steps[0], OWN, &c.steps[1]), &next_fct);
  }
  // Our own step built by hand (the bridge's tests): nothing mangled.
  __gconv_step own{};
  own.__fct = &own_fct;
  EXPECT_TRUE(icv::gconv::step_pointers(&own, OWN, Mangling{false, 0}).usable);
  EXPECT_EQ(icv::gconv::next_step_function(&own, OWN, &c.steps[1]), &next_fct);
}

}  // namespace
}  // namespace icv::gconv_test
