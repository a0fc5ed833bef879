// SPDX-License-Identifier: MIT
// Inspecting a module file with libelf (see module_inspect.h).
#include "module_inspect.h"

#include <elf.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "icv_module.h"

namespace icv::host {
namespace {

// The entry points the loader resolves, in the order it reports a missing one.
constexpr std::array<std::string_view, 10> kEntryPoints = {
    "_icv_open",        "_icv_open_attr",  "_icv_close",
    "_icv_iconv",       "_icv_iconvctl",   "_icv_flag_action",
    "_icv_iconvstr",    "_icv_ciconvstr",  "_icv_restore_hex",
    "_icv_ucs_restore_hex"};
constexpr std::string_view kVersionSymbol = "_lib_version";

// The ELF identity of the objects this process can load.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr int kMachine = EM_S390;
#else
constexpr int kMachine = EM_NONE;  // not checked
#endif

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct ElfHandle {
  Elf* elf;
  ~ElfHandle() {
    if (elf != nullptr) elf_end(elf);
  }
};

std::string damaged() {
  return std::string("damaged ELF file: ") + elf_errmsg(-1);
}

// A defined, visible symbol of the wanted kind.
bool usable(const GElf_Sym& s, bool function) {
  if (s.st_shndx == SHN_UNDEF) return false;
  const int bind = GELF_ST_BIND(s.st_info);
  const int visibility = GELF_ST_VISIBILITY(s.st_other);
  const int type = GELF_ST_TYPE(s.st_info);
  if (bind != STB_GLOBAL && bind != STB_WEAK) return false;
  if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) return false;
  return function ? (type == STT_FUNC || type == STT_GNU_IFUNC)
                  : (type == STT_OBJECT && s.st_size >= sizeof(std::int32_t));
}

// The most a section that the inspection reads may hold: a module's
// symbols and their names take a few KiB. libelf allocates and reads a
// section whole, so a section table claiming gigabytes (in a sparse file,
// all of them "present") would cost that much memory and time.
constexpr std::uint64_t kSectionReadMax = std::uint64_t{16} << 20;

// Whether libelf may read `sh`: within the file, and of a plausible size.
std::string section_refusal(const GElf_Shdr& sh, std::uint64_t file_size,
                            const char* what) {
  if (sh.sh_type == SHT_NOBITS) return {};
  if (sh.sh_offset > file_size || sh.sh_size > file_size - sh.sh_offset) {
    return std::string("truncated or damaged: its ") + what +
           " lies past the end of the " + std::to_string(file_size) + "-byte file";
  }
  if (sh.sh_size > kSectionReadMax) {
    return std::string("damaged: its ") + what + " claims " +
           std::to_string(sh.sh_size) + " bytes";
  }
  return {};
}

// Every loadable segment's bytes must be in the file: the loader maps
// them, and touching a mapped page past the end of a file is SIGBUS.
std::string segments_refusal(Elf* elf, std::uint64_t file_size) {
  std::size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return damaged();
  bool loadable = false;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr) return damaged();
    if (ph.p_type != PT_LOAD) continue;
    loadable = true;
    if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset) {
      return "truncated or damaged: a loadable segment lies past the end of "
             "the " + std::to_string(file_size) + "-byte file";
    }
  }
  return loadable ? std::string() : "it has no loadable segment";
}

// Reads the 4-byte value of `sym` from the file section that holds it.
bool read_version(Elf* elf, int fd, const GElf_Sym& sym, std::int32_t& out) {
  if (sym.st_shndx >= SHN_LORESERVE) return false;
  Elf_Scn* scn = elf_getscn(elf, sym.st_shndx);
  GElf_Shdr sh;
  if (scn == nullptr || gelf_getshdr(scn, &sh) == nullptr) return false;
  if (sym.st_value < sh.sh_addr ||
      sym.st_value - sh.sh_addr > sh.sh_size ||
      sh.sh_size - (sym.st_value - sh.sh_addr) < sizeof out) {
    return false;
  }
  if (sh.sh_type == SHT_NOBITS) {  // zero-filled at load time
    out = 0;
    return true;
  }
  const std::uint64_t at = sh.sh_offset + (sym.st_value - sh.sh_addr);
  unsigned char bytes[sizeof out];
  if (at > static_cast<std::uint64_t>(INT64_MAX) ||
      pread(fd, bytes, sizeof bytes, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(sizeof bytes)) {
    return false;
  }
  std::memcpy(&out, bytes, sizeof out);  // the file's byte order is ours
  return true;
}

std::string inspect(Elf* elf, int fd, std::uint64_t file_size,
                    std::int32_t& version) {
  if (elf_kind(elf) != ELF_K_ELF) {
    char magic[SELFMAG];
    const bool elf_magic = pread(fd, magic, SELFMAG, 0) == SELFMAG &&
                           std::memcmp(magic, ELFMAG, SELFMAG) == 0;
    return elf_magic ? "truncated or damaged: its ELF header is incomplete"
                     : "not an ELF file";
  }
  GElf_Ehdr eh;
  if (gelf_getehdr(elf, &eh) == nullptr) return damaged();
  if (eh.e_ident[EI_CLASS] != kClass || eh.e_ident[EI_DATA] != kData ||
      (kMachine != EM_NONE && eh.e_machine != kMachine)) {
    return "built for another kind of machine";
  }
  if (eh.e_type != ET_DYN) return "not a shared object";
  // A file cut inside its program header table shows libelf no segment.
  const std::uint64_t phdr_bytes =
      std::uint64_t{eh.e_phnum} * std::uint64_t{eh.e_phentsize};
  if (eh.e_phoff > file_size || phdr_bytes > file_size - eh.e_phoff) {
    return "truncated or damaged: its program header table lies past the end "
           "of the " + std::to_string(file_size) + "-byte file";
  }
  if (std::string s = segments_refusal(elf, file_size); !s.empty()) return s;
  // The symbols are found through the section table, at the end of the
  // file: a file cut short loses it first.
  const std::uint64_t table_bytes =
      std::uint64_t{eh.e_shnum} * std::uint64_t{eh.e_shentsize};
  if (eh.e_shoff == 0 || eh.e_shnum == 0) return "it has no section table";
  if (eh.e_shoff > file_size || table_bytes > file_size - eh.e_shoff) {
    return "truncated or damaged: its section table lies past the end of "
           "the " + std::to_string(file_size) + "-byte file";
  }

  Elf_Scn* scn = nullptr;
  GElf_Shdr symtab{};
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    if (gelf_getshdr(scn, &symtab) == nullptr) return damaged();
    if (symtab.sh_type == SHT_DYNSYM) break;
  }
  if (scn == nullptr) {
    return elf_errno() != 0 ? damaged() : "it has no dynamic symbols";
  }
  if (std::string s = section_refusal(symtab, file_size, "dynamic symbol table");
      !s.empty()) {
    return s;
  }
  // elf_strptr reads the names' section whole, as elf_getdata does.
  GElf_Shdr names{};
  Elf_Scn* names_scn = elf_getscn(elf, symtab.sh_link);
  if (names_scn == nullptr || gelf_getshdr(names_scn, &names) == nullptr) return damaged();
  if (std::string s = section_refusal(names, file_size, "symbol name table"); !s.empty()) {
    return s;
  }
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || symtab.sh_entsize == 0) return damaged();
  // No more than d_size, a size_t, whatever the width of sh_entsize.
  const auto count = static_cast<std::size_t>(data->d_size / symtab.sh_entsize);

  std::array<bool, kEntryPoints.size()> have{};
  bool have_version = false;
  GElf_Sym version_sym{};
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) return damaged();
    const char* name = elf_strptr(elf, symtab.sh_link, sym.st_name);
    if (name == nullptr) continue;
    const std::string_view n = name;
    if (n == kVersionSymbol && usable(sym, false)) {
      have_version = true;
      version_sym = sym;
    }
    for (std::size_t e = 0; e < kEntryPoints.size(); ++e) {
      have[e] = have[e] || (n == kEntryPoints[e] && usable(sym, true));
    }
  }
  if (!have_version) return "it has no _lib_version";
  if (!read_version(elf, fd, version_sym, version)) {
    return "its _lib_version cannot be read from the file";
  }
  if (version != LIB_VERSION) {
    return "_lib_version is " + std::to_string(version) + ", this host needs " +
           std::to_string(LIB_VERSION);
  }
  for (std::size_t e = 0; e < kEntryPoints.size(); ++e) {
    if (!have[e]) return "it lacks the entry point " + std::string(kEntryPoints[e]);
  }
  return {};
}

}  // namespace

Inspection inspect_module_file(const std::string& path) {
  static const bool elf_ready = elf_version(EV_CURRENT) != EV_NONE;
  Inspection out{0, {}};
  // Non-blocking, so that a FIFO of a module's name cannot hold us here.
  const Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat st {};
  if (file.fd < 0 || fstat(file.fd, &st) != 0) {
    out.refusal = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.refusal = "not a regular file";
  } else if (!elf_ready) {
    out.refusal = "the ELF library cannot be used";
  } else {
    // ELF_C_READ: libelf reads the file with pread, it maps nothing.
    const ElfHandle elf{elf_begin(file.fd, ELF_C_READ, nullptr)};
    out.refusal = elf.elf == nullptr
                      ? damaged()
                      : inspect(elf.elf, file.fd,
                                static_cast<std::uint64_t>(st.st_size),
                                out.lib_version);
  }
  return out;
}

}  // namespace icv::host
