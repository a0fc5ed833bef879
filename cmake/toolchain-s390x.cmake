# SPDX-License-Identifier: MIT
# Cross build for s390x with Debian's cross compiler (s390x-linux-gnu-gcc),
# tested under qemu-user (qemu-s390x). See cmake/cross-common.cmake.
set(ICV_CROSS_TRIPLE s390x-linux-gnu)
set(ICV_CROSS_PROCESSOR s390x)
set(ICV_CROSS_MULTIARCH s390x-linux-gnu)
set(ICV_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
