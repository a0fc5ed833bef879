// SPDX-License-Identifier: MIT
// Which kernel the module runs. The conversion call that its _icv_iconv
// resolves to when it is loaded is the front of one kernel (call_<name>,
// call_front.h); the test reads that front's name from the module's own
// symbol table, for the default choice, each kernel forced and a name the
// module does not know, and converts through it. The default is the most
// preferred kernel that this CPU can run; a forced kernel it cannot run is
// refused, and the module runs the default instead (its restore kernels
// too), never the other.
//
// On a machine that has every kernel, a choice that ran a kernel the CPU
// lacks would pass everywhere else, so these tests also run under emulated
// CPUs (qemu-x86_64 -cpu MODEL, tests/kernels/CMakeLists.txt). There
// ICV_TEST_CPU_KERNEL names the kernel that the model must get, which
// tests the CPU checks themselves rather than only the choice made from
// their answers, and an instruction of a kernel the model lacks ends the
// process.
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"

namespace icv::test {
namespace {

// The demangled name of the module's function at `fn`, an address in a
// loaded copy of the module, from the built file's symbol table; empty
// when there is none (a module without its symbol table).
std::string function_at(const void* fn) {
  Dl_info info{};
  if (::dladdr(fn, &info) == 0 || info.dli_fbase == nullptr) return {};
  const auto offset = reinterpret_cast<std::uintptr_t>(fn) -
                      reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  const std::string built = std::string(ICV_TEST_MODULE_DIR) + "/" + MODULE_NAME + ".so";
  if (elf_version(EV_CURRENT) == EV_NONE) return {};
  const int fd = ::open(built.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string found;
  Elf* const elf = elf_begin(fd, ELF_C_READ, nullptr);
  for (Elf_Scn* scn = nullptr; elf != nullptr && (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || header.sh_type != SHT_SYMTAB) continue;
    Elf_Data* const data = elf_getdata(scn, nullptr);
    const auto count = static_cast<std::size_t>(
        header.sh_entsize == 0 ? 0 : header.sh_size / header.sh_entsize);
    for (std::size_t i = 0; data != nullptr && i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || offset < sym.st_value ||
          offset >= sym.st_value + sym.st_size) {
        continue;
      }
      const char* const name = elf_strptr(elf, header.sh_link, sym.st_name);
      if (name == nullptr) continue;
      int status = 0;
      const std::unique_ptr<char, decltype(&std::free)> plain(
          abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
      found = status == 0 ? plain.get() : name;
    }
  }
  if (elf != nullptr) elf_end(elf);
  ::close(fd);
  return found;
}

// The kernel whose front `m` runs: "avx2" for icv::call_avx2(...).
std::string front_kernel(const Loaded& m) {
  const std::string name = function_at(reinterpret_cast<const void*>(m.iconv));
  const std::string prefix = "icv::call_";
  if (name.rfind(prefix, 0) != 0) return "(not a front: " + name + ")";
  return name.substr(prefix.size(), name.find('(') - prefix.size());
}

// The most preferred kernel that this CPU can run.
std::string best_kernel() {
  for (std::size_t i = bulk::KERNEL_COUNT; i-- > 0;) {
    const bulk::KernelInfo k = bulk::kernel_info(i);
    if (k.supported()) return k.name;
  }
  return "none";
}

// What the module `m` gives for text with pairs and plain runs long
// enough to reach the kernel's widest steps, in both byte orders, and
// with escapes to restore, which the restore kernel of the same choice
// converts.
std::vector<Bytes> convert_samples(const Loaded& m) {
  std::vector<std::uint32_t> chars;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    chars.push_back(i % 97 == 0 ? 0x1F600 + i : 0x41 + i % 900);
    if (i % 301 == 0) {
      for (const char c : {'I', 'L', '-', '-', '4', '1'}) chars.push_back(static_cast<unsigned char>(c));
    }
  }
  const std::int32_t restore = UNHEX_ILLEGAL | UNHEX_NONIDENTICAL;
  const Bytes le_mark = {0xFF, 0xFE, 0x00, 0x00};
  Bytes le = encode(chars, true);
  le.insert(le.begin(), le_mark.begin(), le_mark.end());
  const std::pair<std::int32_t, Bytes> inputs[] = {
      {0, encode(chars, false)}, {0, le}, {restore, encode(chars, false)}, {restore, le}};
  std::vector<Bytes> outputs;
  for (auto [behaviour, in] : inputs) {
    Bytes out(in.size() + 2);
    ConversionState* st = m.open_attr(behaviour, nullptr);
    char* ip = reinterpret_cast<char*>(in.data());
    char* op = reinterpret_cast<char*>(out.data());
    std::size_t il = in.size();
    std::size_t ol = out.size();
    const std::size_t r = m.iconv(st, &ip, &il, &op, &ol);
    m.close(st);
    out.resize(out.size() - ol);
    if (r == FAIL_COUNT || il != 0) out.clear();
    outputs.push_back(out);
  }
  return outputs;
}

TEST(KernelChoice, TheCpuGetsItsMostPreferredKernel) {
  const char* expected = std::getenv("ICV_TEST_CPU_KERNEL");
  if (expected == nullptr) GTEST_SKIP() << "no emulated CPU model names the kernel it must get";
  EXPECT_EQ(best_kernel(), expected);
}

TEST(KernelChoice, TheModuleRunsTheChosenKernelAndNoneTheCpuLacks) {
  const std::string best = best_kernel();
  const Loaded reference = load_with_kernel("scalar");
  ASSERT_NE(reference.handle, nullptr) << ::dlerror();
  if (function_at(reinterpret_cast<const void*>(reference.iconv)).empty()) {
    GTEST_SKIP() << "the module has no symbol table to name its front";
  }
  const std::vector<Bytes> want = convert_samples(reference);
  for (const Bytes& w : want) ASSERT_FALSE(w.empty());
  // The restore option gives other bytes than none.
  ASSERT_NE(want[0], want[2]);
  struct Case {
    std::string forced;
    std::string runs;
  };
  // Unset and unknown names give the default.
  std::vector<Case> cases = {{"", best}, {"no-such-kernel", best}};
  for (std::size_t i = 0; i < bulk::KERNEL_COUNT; ++i) {
    const bulk::KernelInfo k = bulk::kernel_info(i);
    cases.push_back({k.name, k.supported() ? k.name : best});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("ICV_KERNEL=" + c.forced);
    const Loaded m = load_with_kernel(c.forced);
    ASSERT_NE(m.handle, nullptr) << ::dlerror();
    EXPECT_EQ(front_kernel(m), c.runs);
    EXPECT_EQ(convert_samples(m), want);
  }
}

}  // namespace
}  // namespace icv::test
