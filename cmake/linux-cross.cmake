# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# The common part of the Linux cross toolchains: Debian's cross compiler for
# `kestrin_cross_triple`, its sysroot under /usr/<triple>, and qemu-user
# (package qemu-user), which finds the target's libraries in that sysroot, to
# run what is built. The including file sets CMAKE_SYSTEM_PROCESSOR, the
# triple and the emulator's name.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${kestrin_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${kestrin_cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${kestrin_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${kestrin_cross_emulator} -L /usr/${kestrin_cross_triple})
