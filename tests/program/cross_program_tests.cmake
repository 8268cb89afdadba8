# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# The program tests of a cross build. The test binary is built for this
# machine, by a native build of the same sources beside the cross one, and
# launches the cross-built kestrin through the emulator: a test binary run
# under qemu-user could not start this machine's shell, srec_cat or objcopy.
include(ExternalProject)

set(host_build ${PROJECT_BINARY_DIR}/host)
set(host_tests ${host_build}/tests/kestrin_program_tests)
# A recursive make shares the cross build's jobs; other tools run in parallel
# by themselves.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(host_build_command $(MAKE) kestrin_program_tests)
else()
  set(host_build_command ${CMAKE_COMMAND} --build ${host_build} --target kestrin_program_tests)
endif()
ExternalProject_Add(kestrin_host_program_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host_build}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BENCH=OFF
  BUILD_COMMAND ${host_build_command}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${host_tests})

# Program tests that cannot work under qemu-user: one full GoogleTest name
# (or pattern with *) a line, with the reason in a comment beside it, as in
#   "Suite.Case"  # qemu-user does not ...
set(emulator_exclusions
  # The cross C library ships no gconv modules, without which a Shift-JIS
  # locale does not load: these rows would run in the C locale. The native
  # run has them.
  "Locales/*/ShiftJis*"
  # qemu-user hands an asynchronous signal to a guest whose threads all wait
  # in system calls (a FIFO read, a futex) only now and then: a row waited
  # forever for a run that the signal should have ended. Natively, and under
  # the sanitizers, every row runs.
  "*InterruptionTest.SignalDuringConversion/*"
)

list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
set(locale_environment "")
foreach(entry IN LISTS KESTRIN_TARGET_LOCALE_ENVIRONMENT)
  string(APPEND locale_environment ";${entry}")
endforeach()
add_executable(kestrin_program_tests IMPORTED)
set_target_properties(kestrin_program_tests PROPERTIES
  IMPORTED_LOCATION ${host_tests}
  # The tests run natively; this wrapper tells them which program to run and
  # how (see tests/support/program.h).
  CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;KESTRIN_TEST_PROGRAM=$<TARGET_FILE:kestrin>;KESTRIN_TEST_EMULATOR=${emulator};KESTRIN_TEST_FAIL_CLOSE_LIBRARY=$<TARGET_FILE:kestrin_fail_close>${locale_environment}")
add_dependencies(kestrin_program_tests kestrin_host_program_tests kestrin kestrin_fail_close)
set(filter "")
if(emulator_exclusions)
  list(JOIN emulator_exclusions ":" filter)
  set(filter "-${filter}")
endif()
gtest_discover_tests(kestrin_program_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}")
