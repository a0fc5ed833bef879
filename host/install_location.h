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
// A directory reached this way is used only when every component of its
// path, from the root, is trusted, and for the build tree the marker too:
// owned by root, by the runner or by the owner of the file itself (who
// could change this very code), and writable by no one else, unless it is
// a directory with the sticky bit owned by root or the runner (as /tmp).
// Symbolic links on the way count as components (their owner is checked)
// and so does every component of what they lead to. A copy of a program in
// a directory under /tmp must not load modules from a /tmp/lib that anyone
// can create, nor through a link someone planted there. Neither rule
// applies in a privileged process (getauxval(AT_SECURE)), where only the
// configured directory is searched after the caller's own.
//
// For the program, the file itself is the one /proc/self/exe leads to;
// when its name no longer leads to that file (it was unlinked or replaced
// since the start), neither rule applies.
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

// Why the module file at the absolute `path` must not be loaded, or
// nullptr: the same trust as above, for every component and the file,
// which must be a regular file no one else can write.
const char* untrusted_module_file(const char* path) noexcept;

}  // namespace icv::host

#endif  // ICV_HOST_INSTALL_LOCATION_H
