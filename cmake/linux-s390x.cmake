# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Cross-compiles kestrin for IBM Z Linux, a big-endian target, with Debian's
# cross compiler (g++-s390x-linux-gnu); programs built here run under
# qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(kestrin_cross_triple s390x-linux-gnu)
set(kestrin_cross_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
