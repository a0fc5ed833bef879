// SPDX-License-Identifier: MIT
// Finding a conversion module by its two encoding names: name checks and
// the alias table, the search path, and the lookup itself. Everything here
// is noexcept and allocates no C++ memory, because the glibc bridge calls
// it from C-linkage code where an exception must never arrive; results come
// back in fixed-size records with a message that names the file and the
// reason.
//
// Encoding names match without regard to ASCII case or to the punctuation
// '-', '_', '.' and ' ' (so UCS4-BIG-ENDIAN, ucs_4_big_endian and
// "UCS-4 big endian" are all UCS-4-BIG-ENDIAN), as glibc matches its own
// names. A name is first resolved through the alias table below (by its
// role, source or target) and otherwise kept as it is, in ASCII upper case.
// A module file is FROM + "+" + TO + ".so": in each directory of the search
// path the file of exactly those names is taken, or else a file whose two
// names match them as above (the first in byte order when several do).
//
// Alias table. An alias is listed only where its bytes mean exactly what the
// module's own encoding means:
//
//   role    alias     module name         why it is the same
//   source  UCS-4     UCS-4-BIG-ENDIAN    4 bytes per char, big-endian unless
//   source  UTF-32    UCS-4-BIG-ENDIAN    the text starts with FF FE 00 00
//   target  UTF-16    UTF-16-BIG-ENDIAN   big-endian with a leading FE FF
//
// UTF-32BE, UCS-4BE and UTF-16BE are deliberately absent: they carry no
// mark, so a leading 00 00 FE FF or FE FF would mean a different thing.
//
// When no module matches, the message names the file looked for, the
// directories searched and the names that the modules there accept.
//
// Search path, in order, first match wins:
//   1. an extra directory that the caller passes (the bridge passes its own);
//   2. the directories of ICV_MODULE_PATH, colon-separated; empty and
//      relative entries are ignored (a relative entry would depend on the
//      working directory), and so is the whole variable in a privileged
//      process (getauxval(AT_SECURE));
//   3. the module directory of the installed tree this code belongs to,
//      found from where the shared host library or the program lies (see
//      install_location.h), so that a tree moved elsewhere still works;
//   4. the build tree's module directory, when this code runs from a build
//      tree (found by the marker file that only a build tree has);
//   5. the configured module directory, <prefix>/<ICV_MODULE_INSTALL_DIR>.
// A directory that comes up twice in 3 to 5 is searched once.
#ifndef ICV_HOST_MODULE_LOOKUP_H
#define ICV_HOST_MODULE_LOOKUP_H

#include <cstddef>
#include <string_view>

namespace icv::host {

// Longest absolute path of a module file or directory that we handle.
inline constexpr std::size_t PATH_CAPACITY = 4096;
// Room for any message: a path, a name and a reason.
inline constexpr std::size_t MESSAGE_CAPACITY = PATH_CAPACITY + 512;
// Longest encoding name accepted, in bytes; with FROM, '+', TO and the
// suffix a module file name stays well below the usual 255-byte limit.
inline constexpr std::size_t ENCODING_NAME_MAX = 100;
inline constexpr char MODULE_SUFFIX[] = ".so";
inline constexpr char MODULE_PATH_VARIABLE[] = "ICV_MODULE_PATH";

enum class Role { source, target };

// An encoding name after alias resolution. `ok` false: `refusal` says why.
struct EncodingName {
  bool ok;
  const char* refusal;
  char text[ENCODING_NAME_MAX + 1];
};

// Checks `name` and resolves it to the module-side name for its role.
// Refused: empty, longer than ENCODING_NAME_MAX, containing '/', a NUL,
// "..", '+' (it separates the two names in a file name), or a control byte,
// or made of punctuation alone.
EncodingName normalise_encoding(std::string_view name, Role role) noexcept;

// Whether two encoding names are the same name: equal but for ASCII case
// and the punctuation '-', '_', '.' and ' '.
bool same_encoding_name(std::string_view a, std::string_view b) noexcept;

// Where a lookup ended. `found`: `path` is the absolute path of a regular
// file. Otherwise `message` explains, naming the names or files involved.
struct LookupResult {
  bool found;
  char path[PATH_CAPACITY];
  char message[MESSAGE_CAPACITY];
};

// Finds the module converting `from` to `to`. `extra_first_dir` may be null
// or empty; when given it must be absolute and is searched first.
LookupResult find_module(std::string_view from, std::string_view to,
                         const char* extra_first_dir) noexcept;

// Visits the search-path directories in order (see above), without
// checking that they exist. The visitor returns false to stop.
using DirectoryVisitor = bool (*)(std::string_view dir, void* context) noexcept;
void visit_search_path(const char* extra_first_dir, DirectoryVisitor visit,
                       void* context) noexcept;

}  // namespace icv::host

#endif  // ICV_HOST_MODULE_LOOKUP_H
