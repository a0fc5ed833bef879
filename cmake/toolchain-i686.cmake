# SPDX-License-Identifier: MIT
# Cross build for i686 with Debian's cross compiler (i686-linux-gnu-gcc),
# tested under qemu-user (qemu-i386). See cmake/cross-common.cmake.
set(ICV_CROSS_TRIPLE i686-linux-gnu)
set(ICV_CROSS_PROCESSOR i686)
set(ICV_CROSS_MULTIARCH i386-linux-gnu)
set(ICV_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
