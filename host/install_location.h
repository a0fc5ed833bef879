// SPDX-License-Identifier: MIT
// The module directories that the host finds from where its own code lies,
// so that an installed tree works wherever it is put and a build tree uses
// its own modules, with no directory of the machine that built it compiled
// in.
//
// "Its own code" is the file this code was linked into: the shared host
// library (libicv_host.so.1, found through the dynamic loader's record of
// it), or the program itself when the static library is linked in
// (/proc/self/exe). From there:
//
//   installed tree: the file's directory joined with the relative path from
//     the install libdir (for a shared object) or bindir (for a program) to
//     the module directory, both as configured: <libdir>/icv beside the
//     library, <bindir>/../lib/icv for icvconv;
//   build tree: the first of the file's directory and its three parents
//     that holds the build tree's marker file, joined with the build tree's
//     module subdirectory.
//
// A directory reached this way is used only when each directory the join
// adds below the common ancestor, and the marker, is owned by root or by
// the owner of the file itself and is not writable by others: a copy of a
// program in a directory under /tmp must not load modules from a /tmp/lib
// that anyone can create. Neither rule applies in a privileged process
// (getauxval(AT_SECURE)), where only the configured directory is searched
// after the caller's own.
//
// Like the lookup, this is noexcept and allocation-free (see
// module_lookup.h).
#ifndef ICV_HOST_INSTALL_LOCATION_H
#define ICV_HOST_INSTALL_LOCATION_H

#include <cstddef>

namespace icv::host {

// Each fills `dir` (at least PATH_CAPACITY bytes) and returns true when the
// rule gives a usable directory.
bool installed_tree_module_dir(char* dir, std::size_t capacity) noexcept;
bool build_tree_module_dir(char* dir, std::size_t capacity) noexcept;

}  // namespace icv::host

#endif  // ICV_HOST_INSTALL_LOCATION_H
