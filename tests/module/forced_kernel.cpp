// SPDX-License-Identifier: MIT
// The module tests run once for each kernel, with ICV_KERNEL naming it
// (tests/module/CMakeLists.txt). A kernel this CPU cannot run is refused
// by the module, which runs its default instead, so that run would only
// repeat the one of the kernel chosen by default: all its tests are
// skipped, saying why (the kernel tests check that the module refuses it,
// kernel_choice_test.cpp). Without ICV_KERNEL the tests run with the
// default.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simd/bulk.h"

namespace icv::test {
namespace {

// GoogleTest counts the tests that a skip in an environment's SetUp left
// out as passed; the line in its own format lets ctest report them as
// skipped.
void skip_all(const std::string& why) {
  std::printf("[  SKIPPED ] %s\n", why.c_str());
  std::fflush(stdout);
}

class ForcedKernel : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* forced = std::getenv("ICV_KERNEL");
    if (forced == nullptr) return;
    const bulk::KernelInfo k = bulk::find_kernel(forced);
    if (k.name == nullptr) {
      skip_all(std::string("ICV_KERNEL=") + forced + " names no kernel of this architecture");
      GTEST_SKIP();
    }
    if (!k.supported()) {
      skip_all(std::string("this CPU cannot run the ") + forced +
               " kernel; the module runs its default kernel instead, which has a run of its own");
      GTEST_SKIP();
    }
  }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new ForcedKernel);

}  // namespace
}  // namespace icv::test
