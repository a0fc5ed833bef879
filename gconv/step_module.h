// SPDX-License-Identifier: MIT
// The module as one glibc conversion step sees it: found through the host
// library's lookup with the bridge's own directory searched first, loaded
// and checked by the host's loader, and kept in a record that the step
// points at through its __data, together with the part the step plays in
// its chain. The record is written only while glibc holds its
// configuration lock (init and end); conversion calls, which run without
// any lock and on any thread, only read it.
#ifndef ICV_GCONV_STEP_MODULE_H
#define ICV_GCONV_STEP_MODULE_H

#include <atomic>

#include "icv_module.h"

namespace icv::gconv {

// The three steps the bridge can be, told apart by the step's two names.
enum class StepRole {
  // UCS-4-BIG-ENDIAN straight to UTF-16-BIG-ENDIAN: the module alone.
  direct,
  // UCS-4-BIG-ENDIAN to glibc's INTERNAL (UCS-4 in host order): the module
  // converts, and its characters go on without the mark.
  to_internal,
  // INTERNAL to UTF-16-BIG-ENDIAN: the module writes the mark and units.
  from_internal,
};

struct StepModule {
  void* handle;
  iconv_fn iconv;
  StepRole role;
  // Inits of the step not yet matched by an end; glibc balances them, but
  // a repeated init must not load a second copy or free the record early.
  std::atomic<int> users;
};

// Loads the module and returns a new record with one user, or null when the
// module cannot be found, loaded or checked, or memory is short.
StepModule* load_step_module(StepRole role) noexcept;

// Drops one user; the last one unloads the module and frees the record.
// Returns true when the record is gone.
bool release_step_module(StepModule* record) noexcept;

}  // namespace icv::gconv

#endif  // ICV_GCONV_STEP_MODULE_H
