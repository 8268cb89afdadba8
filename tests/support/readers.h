// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Independent readers of the records: srec_cat (Debian package srecord) and
// objcopy (binutils) turn a file back into the bytes from its first address.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/process.h"
#include "support/records.h"
#include "support/scratch.h"

namespace kestrin::testing {

enum class RecordFile { srec, ihex };

// Both readers must be installed: a check that cannot run must not pass.
inline void assert_readers_installed() {
  ASSERT_TRUE(on_path("srec_cat")) << "srec_cat not found: install the Debian package srecord";
  ASSERT_TRUE(on_path("objcopy")) << "objcopy not found: install the Debian package binutils";
}

// srec_cat and objcopy read `name` in `scratch` back (into back.srec_cat and
// back.objcopy there): each must give `data`, which starts at `first`.
inline void expect_readers_give(const ScratchDirectory& scratch, const std::string& name,
                                RecordFile format, std::uint64_t first, const std::string& data) {
  ASSERT_NO_FATAL_FAILURE(assert_readers_installed());
  const std::string in_scratch = "cd '" + scratch.path() + "' && ";
  const bool srec = format == RecordFile::srec;

  const ChildResult by_srec_cat = run_program(
      "/bin/sh", {"-c", in_scratch + "srec_cat " + name + (srec ? " -motorola" : " -intel") +
                            " -offset -0x" + hex_digits(first, 8) + " -o back.srec_cat -binary"});
  ASSERT_EQ(by_srec_cat.exit_status, 0) << by_srec_cat.err;
  EXPECT_TRUE(read_file(scratch / "back.srec_cat") == data) << "srec_cat read other data";

  const ChildResult by_objcopy = run_program(
      "/bin/sh", {"-c", in_scratch + "objcopy -I " + (srec ? "srec" : "ihex") + " -O binary " +
                            name + " back.objcopy"});
  ASSERT_EQ(by_objcopy.exit_status, 0) << by_objcopy.err;
  EXPECT_TRUE(read_file(scratch / "back.objcopy") == data) << "objcopy read other data";
}

}  // namespace kestrin::testing
