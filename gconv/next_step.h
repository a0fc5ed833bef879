// SPDX-License-Identifier: MIT
// The conversion function of the step that follows ours in a chain.
//
// glibc keeps the function pointers of a step that it loaded from a shared
// object mangled with the process's pointer guard (its PTR_MANGLE), and a
// step that feeds the next one has to undo that before the call, as glibc's
// own modules do. The guard and the mangling are glibc's private business,
// so this is written for the one scheme we know (x86-64: xor with the word
// at %fs:0x30, then a left rotation by 17 bits) and checked before it is
// trusted: our own step is mangled the same way, so undoing its pointer
// must give our own gconv(). Where the check fails (another architecture,
// another scheme), no function is returned and the step refuses to feed
// another one rather than call a wrong address. Steps built into libc
// itself (no shared object) are not mangled.
#ifndef ICV_GCONV_NEXT_STEP_H
#define ICV_GCONV_NEXT_STEP_H

#include <gconv.h>

#include <cstdint>

namespace icv::gconv {

inline std::uintptr_t pointer_guard() noexcept {
#if defined(__x86_64__)
  std::uintptr_t guard;
  asm("movq %%fs:0x30, %0" : "=r"(guard));
  return guard;
#else
  return 0;
#endif
}

inline std::uintptr_t demangle(std::uintptr_t mangled) noexcept {
#if defined(__x86_64__)
  constexpr unsigned ROTATION = 17;
  const std::uintptr_t rotated = (mangled >> ROTATION) | (mangled << (64 - ROTATION));
  return rotated ^ pointer_guard();
#else
  return mangled;
#endif
}

// The function to call for `next`, given our own step and our own gconv;
// null when it cannot be told safely.
inline __gconv_fct next_step_function(const __gconv_step* own, __gconv_fct own_fct,
                                      const __gconv_step* next) noexcept {
  const auto own_address = reinterpret_cast<std::uintptr_t>(own_fct);
  const auto own_stored = reinterpret_cast<std::uintptr_t>(own->__fct);
  // Unmangled in this glibc (or our step was not loaded from a file).
  const bool plain = own_stored == own_address || own->__shlib_handle == nullptr;
  if (!plain && demangle(own_stored) != own_address) return nullptr;
  const auto stored = reinterpret_cast<std::uintptr_t>(next->__fct);
  if (plain || next->__shlib_handle == nullptr) return next->__fct;
  return reinterpret_cast<__gconv_fct>(demangle(stored));
}

}  // namespace icv::gconv

#endif  // ICV_GCONV_NEXT_STEP_H
