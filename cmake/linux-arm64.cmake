# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Cross-compiles kestrin for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); programs built here run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(kestrin_cross_triple aarch64-linux-gnu)
set(kestrin_cross_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
