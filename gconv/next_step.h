// SPDX-License-Identifier: MIT
// The conversion function of the step that follows ours in a chain.
//
// glibc keeps the function pointers of a step that it loaded from a shared
// object mangled with the process's pointer guard (its PTR_MANGLE), and a
// step that feeds the next one has to undo that before the call, as glibc's
// own modules do. The guard and the mangling are glibc's private business,
// so nothing here reads the guard from where glibc keeps it: the mangling
// is a xor with the guard followed, on some architectures, by a left
// rotation, and our own step holds three pointers mangled that way whose
// plain values we know (gconv, gconv_init and gconv_end). The guard is
// worked out from the first and trusted only if it undoes the other two as
// well; a wrong rotation, another scheme or a glibc that stores the
// pointers otherwise fails that test. Then the step refuses to feed
// another one rather than call a wrong address. Steps built into libc
// itself (no shared object) are not mangled, and neither is anything where
// glibc does no mangling at all (our own pointers are then stored plain).
//
// The rotations are those of glibc's PTR_MANGLE, as its shipped code for
// each architecture does it: x86 xors with the guard in the thread's
// control block (%fs:0x30 on x86-64, %gs:0x18 on i386) and rotates left
// by 2 * pointer size + 1 bits (17 on x86-64, 9 on i386 and x32); aarch64,
// 32-bit arm, s390x and powerpc only xor. Elsewhere the scheme is unknown
// here, and mangled pointers are refused.
#ifndef ICV_GCONV_NEXT_STEP_H
#define ICV_GCONV_NEXT_STEP_H

#include <gconv.h>

#include <bit>
#include <cstdint>

namespace icv::gconv {

struct Mangling {
  bool known;
  int rotation;
};

#if defined(__x86_64__) || defined(__i386__)
inline constexpr Mangling HOST_MANGLING{true, 2 * static_cast<int>(sizeof(std::uintptr_t)) + 1};
#elif defined(__aarch64__) || defined(__arm__) || defined(__s390__) || defined(__powerpc__)
inline constexpr Mangling HOST_MANGLING{true, 0};
#else
inline constexpr Mangling HOST_MANGLING{false, 0};
#endif

// The bridge's own entry points, whose stored copies in its step tell the
// guard.
struct OwnFunctions {
  __gconv_fct fct;
  __gconv_init_fct init;
  __gconv_end_fct end;
};

template <typename Function>
std::uintptr_t address_of(Function f) noexcept {
  return reinterpret_cast<std::uintptr_t>(f);
}

// How the function pointers of steps loaded from files read in this
// process; `usable` is false when that could not be told safely.
struct StepPointers {
  bool usable = false;
  std::uintptr_t guard = 0;
  int rotation = 0;

  std::uintptr_t demangle(std::uintptr_t stored) const noexcept {
    return std::rotr(stored, rotation) ^ guard;
  }
};

inline StepPointers step_pointers(const __gconv_step* own, const OwnFunctions& functions,
                                  Mangling mangling = HOST_MANGLING) noexcept {
  // Not loaded from a file: glibc stores nothing mangled.
  if (own->__shlib_handle == nullptr) return {true, 0, 0};
  const std::uintptr_t fct = address_of(functions.fct);
  const std::uintptr_t stored = address_of(own->__fct);
  StepPointers p;
  if (stored == fct) {
    // Nothing mangled in this glibc (or a guard of zero and no rotation).
  } else if (mangling.known) {
    p.rotation = mangling.rotation;
    p.guard = std::rotr(stored, mangling.rotation) ^ fct;
  } else {
    return p;
  }
  p.usable = p.demangle(address_of(own->__init_fct)) == address_of(functions.init) &&
             p.demangle(address_of(own->__end_fct)) == address_of(functions.end);
  return p;
}

// The function to call for `next`, given our own step and our own entry
// points; null when it cannot be told safely.
inline __gconv_fct next_step_function(const __gconv_step* own, const OwnFunctions& functions,
                                      const __gconv_step* next) noexcept {
  const StepPointers p = step_pointers(own, functions);
  if (!p.usable) return nullptr;
  if (next->__shlib_handle == nullptr) return next->__fct;
  return reinterpret_cast<__gconv_fct>(p.demangle(address_of(next->__fct)));
}

}  // namespace icv::gconv

#endif  // ICV_GCONV_NEXT_STEP_H
