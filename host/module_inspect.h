// SPDX-License-Identifier: MIT
// Checking a module file without loading it, for the module listing.
//
// Loading a shared object runs its constructors, and mapping a file that
// has been cut short ends the process with SIGBUS when the loader touches a
// page past its end; a listing must survive every file it comes across. So
// this reads the file with read(2) through elfutils' libelf (never mmap),
// checks that it is a shared object for this machine whose loadable
// segments lie inside the file, looks for the module's entry points and
// `_lib_version` among its dynamic symbols, and reads `_lib_version`'s
// value from the section that holds it. No code of the file runs.
//
// What this cannot see, loading still checks: libraries the file needs,
// and what its constructors might change.
#ifndef ICV_HOST_MODULE_INSPECT_H
#define ICV_HOST_MODULE_INSPECT_H

#include <cstdint>
#include <string>

namespace icv::host {

struct Inspection {
  std::int32_t lib_version;  // 0 when the file holds none we could read
  std::string refusal;       // why not a module; empty when it looks like one
};

// Inspects the file at `path`; never throws for anything the file holds.
Inspection inspect_module_file(const std::string& path);

}  // namespace icv::host

#endif  // ICV_HOST_MODULE_INSPECT_H
