// SPDX-License-Identifier: MIT
// Loading a module file: the checks made before any of its code runs.
#include "module_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host_test_support.h"

namespace icv::host {
namespace {

using test::kFakeDir;
using test::kModuleFile;
using test::kRealModuleDir;

TEST(Loader, RealModuleLoadsWithEveryEntryPoint) {
  const std::string path = kRealModuleDir + "/" + kModuleFile;
  LoadResult r = load_module_file(path.c_str());
  // The later checks use the handle and its entry points, so a failed load ends the test here and
  // prints the loader's message.
  ASSERT_NE(r.handle, nullptr) << r.message;
  EXPECT_EQ(r.lib_version, LIB_VERSION);
  // The entry points have different function types; casting them to one pointer type lets a single
  // loop check them.
  const void* entries[] = {
      reinterpret_cast<const void*>(r.entry.open),
      reinterpret_cast<const void*>(r.entry.open_attr),
      reinterpret_cast<const void*>(r.entry.close),
      reinterpret_cast<const void*>(r.entry.iconv),
      reinterpret_cast<const void*>(r.entry.iconvctl),
      reinterpret_cast<const void*>(r.entry.flag_action),
      reinterpret_cast<const void*>(r.entry.iconvstr),
      reinterpret_cast<const void*>(r.entry.ciconvstr),
      reinterpret_cast<const void*>(r.entry.restore_hex),
      reinterpret_cast<const void*>(r.entry.ucs_restore_hex)};
  for (const void* e : entries) EXPECT_NE(e, nullptr);
  // The entry points are live: a stream opens and closes.
  ConversionState* s = r.entry.open_attr(0, nullptr);
  // A failed open is reported by a special value, not by null, so the comparison is with
  // open_failed().
  ASSERT_NE(s, open_failed());
  // The stream is closed before the unload because the code of close lives in the module.
  r.entry.close(s);
  unload_module(r.handle);
}

struct RefusalCase {
  std::string path;
  const char* reason;
};

// The cases run from a wrong version and an absent symbol to paths that are no loadable file. They
// share one pattern: a null handle, and a message with both the path as given and the specific
// reason.
TEST(Loader, RefusalsNameTheFileAndTheReason) {
  test::ScratchDir dir;
  const std::string not_elf = dir.path() + "/TEXT+FILE.so";
  std::ofstream(not_elf) << "not a shared object\n";
  const RefusalCase cases[] = {
      {kFakeDir + "/wrong_version/" + kModuleFile,
       "_lib_version is 2, this host needs 1"},
      {kFakeDir + "/missing_entry/" + kModuleFile,
       "lacks the entry point _icv_ucs_restore_hex"},
      {kFakeDir, "not a regular file"},
      {kFakeDir + "/none.so", "No such file or directory"},
      {kModuleFile, "not an absolute path"},
      // A regular file that is no shared object.
      {not_elf, "cannot be loaded"},
  };
  for (const RefusalCase& c : cases) {
    const LoadResult r = load_module_file(c.path.c_str());
    EXPECT_EQ(r.handle, nullptr) << c.path;
    const std::string m = r.message;
    EXPECT_NE(m.find("refused module " + c.path), std::string::npos) << m;
    // A substring is compared, so text around the reason may vary.
    EXPECT_NE(m.find(c.reason), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace icv::host
