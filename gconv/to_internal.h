// SPDX-License-Identifier: MIT
// The step from UCS-4-BIG-ENDIAN to glibc's INTERNAL form (UCS-4 in host
// byte order, one 32-bit word per character), through which the module
// becomes an ordinary glibc charset that any chain can start from.
#ifndef ICV_GCONV_TO_INTERNAL_H
#define ICV_GCONV_TO_INTERNAL_H

#include <gconv.h>

#include <cstddef>

#include "next_step.h"
#include "step_module.h"

namespace icv::gconv {

// Bytes of one INTERNAL character.
inline constexpr std::size_t INTERNAL_UNIT = 4;

// One conversion call of the step, with gconv()'s arguments; `own` are
// the bridge's entry points, from which the next step's pointer is read.
int convert_to_internal(const StepModule& module, __gconv_step* step,
                        __gconv_step_data* data, const unsigned char** inptrp,
                        const unsigned char* inend, unsigned char** outbufstart,
                        std::size_t* irreversible, int consume_incomplete,
                        const OwnFunctions& own) noexcept;

// A flush: the step starts over, and the steps after it are flushed too.
int flush_to_internal(__gconv_step* step, __gconv_step_data* data,
                      std::size_t* irreversible, int do_flush,
                      int consume_incomplete, const OwnFunctions& own) noexcept;

}  // namespace icv::gconv

#endif  // ICV_GCONV_TO_INTERNAL_H
