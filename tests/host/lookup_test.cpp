// SPDX-License-Identifier: MIT
// Finding modules: encoding names and aliases, refused names, and the
// order of the search path.
#include "module_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host_test_support.h"

namespace icv::host {
namespace {

using test::kFakeDir;
using test::kModuleFile;
using test::kRealModuleDir;
using test::ScopedEnv;
using test::ScratchDir;

// The role is part of the case because the same name can be an alias on one side and an ordinary
// name on the other.
struct AliasCase {
  const char* given;
  Role role;
  const char* expected;
};

TEST(EncodingNames, AliasesAndCaseFolding) {
  const AliasCase cases[] = {
      {"UCS-4", Role::source, "UCS-4-BIG-ENDIAN"},
      {"ucs-4", Role::source, "UCS-4-BIG-ENDIAN"},
      {"Utf-32", Role::source, "UCS-4-BIG-ENDIAN"},
      {"utf-16", Role::target, "UTF-16-BIG-ENDIAN"},
      {"ucs-4-big-endian", Role::source, "UCS-4-BIG-ENDIAN"},
      {"UTF-16-Big-Endian", Role::target, "UTF-16-BIG-ENDIAN"},
      // Punctuation does not matter either.
      {"UCS4-BIG-ENDIAN", Role::source, "UCS-4-BIG-ENDIAN"},
      {"ucs_4 big.endian", Role::source, "UCS-4-BIG-ENDIAN"},
      {"UCS4", Role::source, "UCS-4-BIG-ENDIAN"},
      {"utf_32", Role::source, "UCS-4-BIG-ENDIAN"},
      {"UTF16", Role::target, "UTF-16-BIG-ENDIAN"},
      {"utf16bigendian", Role::target, "UTF-16-BIG-ENDIAN"},
      {"my_codec", Role::target, "MY_CODEC"},
      // Aliases hold for their own role only.
      {"UTF-16", Role::source, "UTF-16"},
      {"UCS-4", Role::target, "UCS-4"},
      // Names without the mark's meaning are not folded onto the module.
      {"UTF-32BE", Role::source, "UTF-32BE"},
      {"UTF-16BE", Role::target, "UTF-16BE"},
      {"UCS-4BE", Role::source, "UCS-4BE"},
      {"UTF16BE", Role::target, "UTF16BE"},
      {"UCS4-BE", Role::source, "UCS4-BE"},
  };
  // Names without an alias are upper-cased and otherwise kept, as my_codec becoming MY_CODEC
  // shows. Punctuation is ignored for matching a known name but not stripped from an unknown one,
  // so UCS4-BE stays UCS4-BE.
  for (const AliasCase& c : cases) {
    const EncodingName n = normalise_encoding(c.given, c.role);
    ASSERT_TRUE(n.ok) << c.given;
    EXPECT_STREQ(n.text, c.expected) << c.given;
  }
}

TEST(EncodingNames, RefusedNamesNameTheRoleAndTheReason) {
  // The entries are std::string, not C strings, so that the one with an embedded NUL keeps its
  // full seven bytes; read as a C string it would end at the NUL and look like plain UCS-4. The
  // entries "-" and "- _" consist of ignored punctuation and leave nothing to match by.
  const std::string bad[] = {
      "",       "a/b",  "/abs", std::string("UCS-4\0X", 7),
      "..",     "a..b", "A+B",  "tab\tname", "-", "- _",
      std::string(ENCODING_NAME_MAX + 1, 'A'),
  };
  for (const std::string& name : bad) {
    EXPECT_FALSE(normalise_encoding(name, Role::source).ok) << name;
    // The bad name is paired with a good one on each side in turn, so the message has to blame the
    // right role.
    const LookupResult as_source = find_module(name, "UTF-16", nullptr);
    EXPECT_FALSE(as_source.found);
    EXPECT_NE(std::string(as_source.message).find("refused source"),
              std::string::npos)
        << as_source.message;
    const LookupResult as_target = find_module("UCS-4", name, nullptr);
    EXPECT_FALSE(as_target.found);
    EXPECT_NE(std::string(as_target.message).find("refused target"),
              std::string::npos)
        << as_target.message;
  }
  // The longest name that is allowed still passes.
  EXPECT_TRUE(
      normalise_encoding(std::string(ENCODING_NAME_MAX, 'A'), Role::source).ok);
}

TEST(EncodingNames, MessagesShowControlBytesEscaped) {
  // A raw newline in the message could make one message look like two lines, so the byte must
  // appear as \x0a.
  const LookupResult r = find_module("bad\nname", "UTF-16", nullptr);
  EXPECT_NE(std::string(r.message).find("bad\\x0aname"), std::string::npos)
      << r.message;
}

TEST(Lookup, FindsTheBuiltModuleFromTheBuildTree) {
  // An empty variable adds no directories, which leaves the build tree's module directory to
  // supply the file.
  ScopedEnv env(MODULE_PATH_VARIABLE, "");
  const LookupResult r = find_module("utf-32", "utf-16", nullptr);
  ASSERT_TRUE(r.found) << r.message;
  // Comparing as paths makes repeated slashes in the configured directory irrelevant.
  EXPECT_EQ(std::filesystem::path(r.path),
            std::filesystem::path(kRealModuleDir) / kModuleFile);
}

// A strict prefix of an accepted name is another name (UTF-1 is a real,
// different encoding): nothing is found for it.
TEST(Lookup, StrictPrefixesOfAcceptedNamesAreRefused) {
  ScopedEnv env(MODULE_PATH_VARIABLE, "");
  const std::pair<const char*, const char*> refused[] = {
      {"UCS-4", "UTF-1"}, {"UCS-4", "UTF"}, {"UCS-4", "U"}, {"UCS-4", "UTF-16-BIG-ENDIA"},
      {"UCS", "UTF-16"},  {"U", "UTF-16"},  {"UTF-3", "UTF-16"}, {"UCS-4-BIG", "UTF-16"},
  };
  // The shortened name is tried on the target side in some pairs and on the source side in others,
  // next to a partner that is accepted.
  for (const auto& [from, to] : refused) {
    EXPECT_FALSE(find_module(from, to, nullptr).found) << from << " to " << to;
  }
  // The full names are found in the same environment, so the misses above come from the names and
  // not from an absent module.
  EXPECT_TRUE(find_module("UCS-4", "UTF-16", nullptr).found);
}

TEST(Lookup, ModulePathComesFirstAndSkipsEmptyAndRelativeEntries) {
  // The stand-in with the real module's name shadows the real one.
  ScopedEnv env(MODULE_PATH_VARIABLE,
                "::relative/dir:" + kFakeDir + "/wrong_version:");
  // The lookup succeeds although the loader refuses this file for its version: finding goes by
  // name and file type, and does not fall through to a later directory.
  const LookupResult r = find_module("UCS-4", "UTF-16", nullptr);
  ASSERT_TRUE(r.found) << r.message;
  EXPECT_EQ(std::string(r.path),
            kFakeDir + "/wrong_version/" + kModuleFile);
}

TEST(Lookup, RelativeEntriesAreNeverSearched) {
  ScratchDir cwd;
  std::filesystem::create_directory(cwd.path() + "/mods");
  std::filesystem::copy_file(kFakeDir + "/other/HOST-TEST-FROM+HOST-TEST-TO.so",
                             cwd.path() + "/mods/HOST-TEST-FROM+HOST-TEST-TO.so");
  const auto old = std::filesystem::current_path();
  // The working directory is moved so that both relative entries would lead to a real, matching
  // module; a miss then shows that they were skipped, not that they were empty.
  std::filesystem::current_path(cwd.path());
  ScopedEnv env(MODULE_PATH_VARIABLE, "mods:./mods");
  const LookupResult r = find_module("host-test-from", "host-test-to", nullptr);
  // Restored before the check and before the scratch directory is removed, so later tests do not
  // run in a deleted directory.
  std::filesystem::current_path(old);
  EXPECT_FALSE(r.found) << r.path;
}

// The name has no alias, so the mixed-case request must reach the upper-case file through case
// folding alone.
TEST(Lookup, ModuleOnlyInModulePathIsFound) {
  ScopedEnv env(MODULE_PATH_VARIABLE, kFakeDir + "/other");
  const LookupResult r = find_module("Host-Test-From", "host-test-to", nullptr);
  ASSERT_TRUE(r.found) << r.message;
  EXPECT_EQ(std::string(r.path),
            kFakeDir + "/other/HOST-TEST-FROM+HOST-TEST-TO.so");
}

// Both directories hold a file with the real module's name, so the path returned tells which was
// searched first.
TEST(Lookup, ExtraDirectoryComesBeforeModulePath) {
  ScopedEnv env(MODULE_PATH_VARIABLE, kFakeDir + "/wrong_version");
  const std::string extra = kFakeDir + "/missing_entry";
  const LookupResult r = find_module("UCS-4", "UTF-16", extra.c_str());
  ASSERT_TRUE(r.found) << r.message;
  EXPECT_EQ(std::string(r.path), extra + "/" + kModuleFile);
  // A relative extra directory is ignored like a relative path entry.
  const LookupResult rel = find_module("UCS-4", "UTF-16", "missing_entry");
  // The relative directory is dropped without an error, and the search goes on with the module
  // path.
  ASSERT_TRUE(rel.found);
  EXPECT_EQ(std::string(rel.path), kFakeDir + "/wrong_version/" + kModuleFile);
}

TEST(Lookup, MissingModuleNamesTheFileAndTheDirectories) {
  ScopedEnv env(MODULE_PATH_VARIABLE, kFakeDir + "/other");
  // UCS-4 is expanded to its full name before the file name is built, so the message shows the
  // name that was searched for, followed by the directories tried.
  const LookupResult r = find_module("UCS-4", "EBCDIC", nullptr);
  EXPECT_FALSE(r.found);
  const std::string m = r.message;
  EXPECT_NE(m.find("no module UCS-4-BIG-ENDIAN+EBCDIC.so"), std::string::npos)
      << m;
  EXPECT_NE(m.find(kFakeDir + "/other"), std::string::npos) << m;
  EXPECT_NE(m.find(ICV_TEST_MODULE_DIR), std::string::npos) << m;
}

TEST(Lookup, NonRegularFileIsPassedOverWithAReason) {
  ScratchDir dir;
  // A directory with the very name that the request a to b leads to: the name matches, the file
  // type does not.
  std::filesystem::create_directory(dir.path() + "/A+B.so");
  ScopedEnv env(MODULE_PATH_VARIABLE, dir.path());
  const LookupResult r = find_module("a", "b", nullptr);
  EXPECT_FALSE(r.found);
  EXPECT_NE(std::string(r.message).find(dir.path() + "/A+B.so: not a regular file"),
            std::string::npos)
      << r.message;
}

TEST(Lookup, FileNamesMatchWithoutCaseOrPunctuation) {
  ScratchDir dir;
  const std::string other = kFakeDir + "/other/HOST-TEST-FROM+HOST-TEST-TO.so";
  std::filesystem::copy_file(other, dir.path() + "/host_test.from+Host Test-To.so");
  std::filesystem::copy_file(other, dir.path() + "/HOSTTESTFROM+HOSTTESTTO.so");
  // In byte order this name comes first, as '-' (0x2D) sorts before 'T' (0x54), but it is a
  // directory and must be passed over. HOSTTESTFROM is next, ahead of the lower-case name because
  // 'H' (0x48) is less than 'h' (0x68).
  std::filesystem::create_directory(dir.path() + "/HOST-TEST-FROM+HOSTTEST-TO.so");
  ScopedEnv env(MODULE_PATH_VARIABLE, dir.path());
  // The exact spelling would be HOST-TEST_FROM+HOST--TEST-TO.so; of the
  // other spellings the first regular file in byte order is taken.
  const LookupResult r = find_module("Host-Test_From", "host--test-to", nullptr);
  ASSERT_TRUE(r.found) << r.message;
  EXPECT_EQ(std::string(r.path), dir.path() + "/HOSTTESTFROM+HOSTTESTTO.so");
  // A name that differs in more than case and punctuation does not match.
  EXPECT_FALSE(find_module("HOST-TEST-FRO", "HOST-TEST-TO", nullptr).found);
}

TEST(Lookup, MissingModuleListsTheNamesAccepted) {
  // The directory is named twice, yet its module must appear once in the list of accepted names.
  ScopedEnv env(MODULE_PATH_VARIABLE, kFakeDir + "/other:" + kFakeDir + "/other");
  // UTF-16BE is not an alias, so the lookup fails and its message lists what would be accepted.
  // The text is copied into a string before the temporary result is gone.
  const std::string m = find_module("UTF-16BE", "UTF-8", nullptr).message;
  EXPECT_NE(m.find("; the modules there convert HOST-TEST-FROM to HOST-TEST-TO; "
                   "UCS-4-BIG-ENDIAN (also UCS-4, UTF-32) to UTF-16-BIG-ENDIAN "
                   "(also UTF-16) (case and '-', '_', '.', ' ' do not matter)"),
            std::string::npos)
      << m;
}

TEST(Lookup, SymlinkToARegularFileIsAccepted) {
  ScratchDir dir;
  std::filesystem::create_symlink(kRealModuleDir + "/" + kModuleFile,
                                  dir.path() + "/" + kModuleFile);
  ScopedEnv env(MODULE_PATH_VARIABLE, dir.path());
  const LookupResult r = find_module("UCS-4", "UTF-16", nullptr);
  ASSERT_TRUE(r.found) << r.message;
  // The path returned is that of the link itself, not of the file it points to.
  EXPECT_EQ(std::string(r.path), dir.path() + "/" + kModuleFile);
}

}  // namespace
}  // namespace icv::host
