// SPDX-License-Identifier: MIT
// list_modules: what `icvconv -l` shows.
#include <gtest/gtest.h>

#include <string>

#include "host_test_support.h"
#include "icv_host.h"

namespace icv::host {
namespace {

TEST(ListModules, ShowsVersionsRefusalsAndShadowing) {
  const std::string fake = test::kFakeDir;
  test::ScopedEnv env(MODULE_PATH_VARIABLE, fake + "/wrong_version:" + fake +
                                                "/other:" + fake + "/other");
  const std::vector<ModuleListing> all = list_modules();
  const std::string real = test::kRealModuleDir + "/" + test::kModuleFile;
  const std::string wrong = fake + "/wrong_version/" + test::kModuleFile;
  const std::string other = fake + "/other/HOST-TEST-FROM+HOST-TEST-TO.so";
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].path, wrong);
  EXPECT_EQ(all[0].lib_version, 2);
  EXPECT_NE(all[0].refusal.find("_lib_version is 2"), std::string::npos);
  EXPECT_FALSE(all[0].shadowed);
  // The directory named twice is listed once.
  EXPECT_EQ(all[1].path, other);
  EXPECT_TRUE(all[1].refusal.empty()) << all[1].refusal;
  EXPECT_EQ(all[1].lib_version, 1);
  const ModuleListing& last = all.back();
  EXPECT_EQ(last.path, real);
  EXPECT_TRUE(last.refusal.empty());
  EXPECT_TRUE(last.shadowed);
}

}  // namespace
}  // namespace icv::host
