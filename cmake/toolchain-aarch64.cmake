# SPDX-License-Identifier: MIT
# Cross build for aarch64 with Debian's cross compiler (aarch64-linux-gnu-gcc),
# tested under qemu-user (qemu-aarch64). See cmake/cross-common.cmake.
set(ICV_CROSS_TRIPLE aarch64-linux-gnu)
set(ICV_CROSS_PROCESSOR aarch64)
set(ICV_CROSS_MULTIARCH aarch64-linux-gnu)
set(ICV_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
