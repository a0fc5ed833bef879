// SPDX-License-Identifier: MIT
// list_modules: what `icvconv -l` shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host_test_support.h"
#include "icv_host.h"
#include "module_lookup.h"

namespace icv::host {
namespace {

// The search path lists one directory with a refused module and another directory twice, and the
// listing must follow path order with the built module at the end. The size is checked as a lower
// bound and the real module is read from the back, so extra listings in between do not disturb the
// test.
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
  // A version is reported even for a module that is refused because of it, so the listing can show
  // 2 beside the reason.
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
  // The real module shares its file name with the first listing and is hidden by it although that
  // one is refused: shadowing goes by name and order, not by whether the earlier file could be
  // loaded.
  EXPECT_TRUE(last.shadowed);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string instead of an error.
std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ListModules, HiddenWhereTheLookupOfItsNamesTakesAnotherFile) {
  // In byte order: the first directory's file is taken for both spellings,
  // the second directory's is hidden behind it, and an alias's file is
  // never taken, since the alias means the module's own name.
  test::ScratchDir first;
  test::ScratchDir second;
  const std::string other = test::kFakeDir + "/other/HOST-TEST-FROM+HOST-TEST-TO.so";
  std::filesystem::copy_file(other, first.path() + "/HOSTTESTFROM+HOST-TEST-TO.so");
  // HOSTTESTFROM and HOST-TEST-FROM differ in punctuation alone, so both files answer to the same
  // lookup and the one in the earlier directory wins.
  std::filesystem::copy_file(other, second.path() + "/HOST-TEST-FROM+HOST-TEST-TO.so");
  std::filesystem::copy_file(other, second.path() + "/UTF-32+UTF-16-BIG-ENDIAN.so");
  test::ScopedEnv env(MODULE_PATH_VARIABLE, first.path() + ":" + second.path());
  const std::vector<ModuleListing> all = list_modules();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].path, first.path() + "/HOSTTESTFROM+HOST-TEST-TO.so");
  EXPECT_FALSE(all[0].shadowed);
  EXPECT_EQ(all[1].path, second.path() + "/HOST-TEST-FROM+HOST-TEST-TO.so");
  EXPECT_TRUE(all[1].shadowed);
  // Within one directory the listing is in byte order as well, so the name starting with H
  // precedes the one starting with U.
  EXPECT_EQ(all[2].path, second.path() + "/UTF-32+UTF-16-BIG-ENDIAN.so");
  // This file is hidden without a rival of the same spelling: a lookup of source UTF-32 asks for
  // UCS-4-BIG-ENDIAN instead.
  EXPECT_TRUE(all[2].shadowed);
}

TEST(ListModules, DamagedFilesAreRefusedWithTheReason) {
  const std::string real = read_bytes(test::kRealModuleDir + "/" + test::kModuleFile);
  // The cuts below must really shorten the file, and the header bytes read by index must exist.
  ASSERT_GT(real.size(), 4096u);
  // The module with the e_machine of another architecture than its own
  // (x86-64, 62, for an AArch64 module, else AArch64, 183), written in the
  // file's byte order (EI_DATA: 1 little-endian, 2 big-endian).
  std::string other_machine = real;
  const bool big_endian = real[5] == 2;
  // Going through unsigned char stops a byte such as 0xB7 from being sign-extended before the
  // shifts and ORs.
  const auto byte = [](const std::string& b, std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[i]));
  };
  // e_machine is the two-byte field at offset 18. In a little-endian AArch64 module the bytes are
  // B7 00, which gives 0xB7 | 0 << 8 = 183.
  const unsigned machine = big_endian ? byte(real, 18) << 8 | byte(real, 19)
                                      : byte(real, 18) | byte(real, 19) << 8;
  const unsigned other = machine == 183 ? 62 : 183;
  // The low byte goes to offset 18 in a little-endian file and to 19 in a big-endian one,
  // mirroring the read above.
  other_machine[big_endian ? 19 : 18] = static_cast<char>(other & 0xFF);
  other_machine[big_endian ? 18 : 19] = static_cast<char>(other >> 8);
  struct Damaged {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // The cuts reach different checks: 20 bytes end inside the ELF header, 100 bytes keep the header
  // but not the program headers, and 4096 bytes keep those but lose segment data. Dropping one
  // byte harms the section table alone, as that table reaches the end of the file. The 4096-byte
  // cut loses it too, so its expected reason also fixes that segments are judged before sections.
  const Damaged files[] = {
      {"CUT-SEGMENTS+X.so", real.substr(0, 4096),
       "truncated or damaged: a loadable segment lies past the end of the "
       "4096-byte file"},
      {"CUT-SECTIONS+X.so", real.substr(0, real.size() - 1),
       "truncated or damaged: its section table lies past the end of the " +
           std::to_string(real.size() - 1) + "-byte file"},
      {"EMPTY+X.so", "", "not an ELF file"},
      {"TEXT+X.so", "not a module\n", "not an ELF file"},
      {"HEADER+X.so", real.substr(0, 20),
       "truncated or damaged: its ELF header is incomplete"},
      {"OTHER-MACHINE+X.so", other_machine, "built for another kind of machine"},
      {"CUT-100+X.so", real.substr(0, 100),
       "truncated or damaged: its program header table lies past the end of the "
       "100-byte file"},
  };
  test::ScratchDir dir;
  for (const Damaged& f : files) {
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before the directory is listed.
    std::ofstream(dir.path() + "/" + f.name, std::ios::binary) << f.bytes;
  }
  test::ScopedEnv env(MODULE_PATH_VARIABLE, dir.path());
  const std::vector<ModuleListing> all = list_modules();
  for (const Damaged& f : files) {
    // Entries are found by path, since the listing also holds modules from other directories.
    const auto it = std::find_if(all.begin(), all.end(), [&](const ModuleListing& m) {
      return m.path == dir.path() + "/" + f.name;
    });
    ASSERT_NE(it, all.end()) << f.name;
    EXPECT_EQ(it->refusal, f.reason) << f.name;
    // Zero stands for a version that was not read, unlike the 2 reported for an intact module of
    // the wrong version.
    EXPECT_EQ(it->lib_version, 0) << f.name;
  }
}

// Fields of a little-endian ELF64 file, and its section headers by index.
std::uint64_t field(const std::string& elf, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  // Runs from the highest byte down, so the bytes 3E 00 become 0x003E. The test with the decrement
  // inside it lets the unsigned index end at 0 without wrapping.
  for (std::size_t i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(elf[at + i]);
  return v;
}

// Adds index times the entry size (e_shentsize, 0x3A) to the table's offset (e_shoff, 0x28): a
// table at 1000 with 64-byte entries has header 2 at 1128.
std::size_t section_header(const std::string& elf, std::uint64_t index) {
  return static_cast<std::size_t>(field(elf, 0x28, 8) + index * field(elf, 0x3A, 2));
}

// The inverse of field() for eight bytes, lowest byte first. It overwrites in place, so the string
// must already reach at + 8.
void put_u64(std::string& elf, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) elf[at + i] = static_cast<char>(v >> (8 * i));
}

// A sparse file of 7 GiB whose section table claims a 6 GiB symbol table
// (or name table) in its hole: libelf would allocate and read it whole.
TEST(ListModules, SectionsClaimingGigabytesAreRefusedUnread) {
  const std::string real = read_bytes(test::kRealModuleDir + "/" + test::kModuleFile);
  // The fixed offsets used here hold for 64-bit (byte 4 is 2), little-endian (byte 5 is 1) files,
  // so other builds skip the test.
  if (real[4] != 2 || real[5] != 1) GTEST_SKIP() << "the module is no little-endian ELF64 file";
  std::size_t dynsym = 0;
  // Zero can mean "not found" because offset 0 belongs to the ELF header, never to a section
  // header.
  for (std::uint64_t i = 0; i < field(real, 0x3C, 2) && dynsym == 0; ++i) {
    if (field(real, section_header(real, i) + 4, 4) == 11) dynsym = section_header(real, i);
  }
  ASSERT_NE(dynsym, 0u);  // SHT_DYNSYM
  // The symbol table's sh_link is the index of the string table that holds its names.
  const std::size_t names = section_header(real, field(real, dynsym + 0x28, 4));  // sh_link
  // The 64-bit operand is needed: 6 << 30 is 6442450944, too large for a 32-bit int.
  constexpr std::uint64_t kClaimed = std::uint64_t{6} << 30;
  struct Case {
    const char* name;
    std::size_t header;
    const char* reason;
  };
  const Case cases[] = {
      {"HUGE-SYMBOLS+X.so", dynsym, "damaged: its dynamic symbol table claims "},
      {"HUGE-NAMES+X.so", names, "damaged: its symbol name table claims "},
  };
  test::ScratchDir dir;
  for (const Case& c : cases) {
    std::string bytes = real;
    put_u64(bytes, c.header + 0x18, real.size() + 4096);  // sh_offset
    put_u64(bytes, c.header + 0x20, kClaimed);            // sh_size
    const std::string path = dir.path() + "/" + c.name;
    std::ofstream(path, std::ios::binary) << bytes;
    // The file is extended past the claimed range, so the section lies within the file and a plain
    // bounds check cannot be what refuses it. The added space is a hole and takes up hardly any
    // disk.
    std::filesystem::resize_file(path, real.size() + 4096 + kClaimed + 4096);
  }
  test::ScopedEnv env(MODULE_PATH_VARIABLE, dir.path());
  const std::vector<ModuleListing> all = list_modules();
  for (const Case& c : cases) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const ModuleListing& m) {
      return m.path == dir.path() + "/" + c.name;
    });
    ASSERT_NE(it, all.end()) << c.name;
    EXPECT_EQ(it->refusal, c.reason + std::to_string(kClaimed) + " bytes") << c.name;
  }
}

}  // namespace
}  // namespace icv::host
