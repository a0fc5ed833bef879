# SPDX-License-Identifier: MIT
# What the cross toolchain files share. A toolchain file sets
#   ICV_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR of the target
#   ICV_CROSS_TRIPLE     prefix of Debian's cross compiler (TRIPLE-gcc),
#                        whose C library lives in /usr/TRIPLE
#   ICV_CROSS_MULTIARCH  Debian's multiarch directory of the target's
#                        packages (lib/MULTIARCH)
#   ICV_CROSS_QEMU       the qemu-user program that runs the target's code
# and includes this file.
#
# The target's other libraries (libelf, zlib, zstd, GoogleTest, GMock) and
# CLI11's headers come from a private sysroot made of Debian's packages for
# that architecture (scripts/cross-sysroot, run by `scripts/deps --cross`),
# build/sysroot/ARCH below the source tree unless ICV_CROSS_SYSROOT_DIR
# names another directory that holds one per architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ICV_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${ICV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ICV_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ICV_CROSS_MULTIARCH})

if(DEFINED ENV{ICV_CROSS_SYSROOT_DIR})
  set(ICV_CROSS_SYSROOT "$ENV{ICV_CROSS_SYSROOT_DIR}/${ICV_CROSS_PROCESSOR}")
else()
  get_filename_component(ICV_CROSS_SYSROOT
      "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${ICV_CROSS_PROCESSOR}" ABSOLUTE)
endif()
if(NOT EXISTS "${ICV_CROSS_SYSROOT}/.complete")
  message(FATAL_ERROR "No ${ICV_CROSS_PROCESSOR} sysroot in ${ICV_CROSS_SYSROOT}: "
                      "run scripts/deps --cross first.")
endif()
set(ICV_CROSS_LIBDIRS
    "${ICV_CROSS_SYSROOT}/usr/lib/${ICV_CROSS_MULTIARCH}"
    "${ICV_CROSS_SYSROOT}/lib/${ICV_CROSS_MULTIARCH}")
list(JOIN ICV_CROSS_LIBDIRS ":" ICV_CROSS_LIBPATH)
# The target's programs of the sysroot (glibc's iconv, for the tests), and
# glibc's own gconv modules for the target, which its glibc would find in
# /usr/lib/MULTIARCH/gconv (the tests put them on GCONV_PATH).
set(ICV_CROSS_PROGRAM_DIR "${ICV_CROSS_SYSROOT}/usr/bin")
set(ICV_CROSS_GCONV_DIR "${ICV_CROSS_SYSROOT}/usr/lib/${ICV_CROSS_MULTIARCH}/gconv")

# Libraries, headers and packages come from the target's directories only;
# programs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${ICV_CROSS_TRIPLE}" "${ICV_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
      "${ICV_CROSS_SYSROOT}/usr/include/${ICV_CROSS_MULTIARCH}"
      "${ICV_CROSS_SYSROOT}/usr/include")
endforeach()
# The linker finds the libraries that the sysroot's libraries need (libelf
# needs zlib and zstd) there as well, and a library that a package names
# bare (icv::host_static's elf) in the sysroot.
set(ICV_CROSS_LINK_FLAGS "-Wl,-rpath-link,${ICV_CROSS_LIBPATH}")
foreach(dir IN LISTS ICV_CROSS_LIBDIRS)
  string(APPEND ICV_CROSS_LINK_FLAGS " -L${dir}")
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${ICV_CROSS_LINK_FLAGS}")
endforeach()

# Target programs run under qemu-user, which loads the target's C library
# from /usr/TRIPLE, and the sysroot's libraries through LD_LIBRARY_PATH
# (an option of qemu, so that it is set in the target's environment only).
# CTest and the tests start every target program through this command.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${ICV_CROSS_QEMU};-L;/usr/${ICV_CROSS_TRIPLE};-E;LD_LIBRARY_PATH=${ICV_CROSS_LIBPATH}")
