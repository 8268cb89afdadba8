// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// The ELF reader gives the data and the entry address that objcopy's
// S-records hold, for the tests' own ELF files and for programs that real
// compilers and linkers make: a Cortex-M firmware with its data loaded
// behind the code and a calibration block far above it (both byte orders),
// an x86-64 and a big-endian s390x Linux executable. The reader runs here
// in-process; in a cross build this test binary is built for the build
// machine, where the compilers are.
#include <gtest/gtest.h>

#include <map>

#include "image/elf.h"
#include "srec/decoder.h"
#include "support/bytes_file.h"
#include "support/elf_fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace kestrin::testing {
namespace {

// Every loaded byte by its address, and the entry address.
struct LoadedData {
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint32_t entry = 0;
};

// The data as runs of consecutive addresses, for a readable comparison.
std::map<std::uint32_t, std::string> runs_of(const LoadedData& data) {
  std::map<std::uint32_t, std::string> runs;
  std::uint32_t start = 0;
  std::uint64_t next = UINT64_MAX;
  for (const auto& [address, byte] : data.bytes) {
    if (address != next) start = address;
    runs[start] += static_cast<char>(byte);
    next = std::uint64_t{address} + 1;
  }
  return runs;
}

std::string tool_path(const std::string& program, const std::string& package) {
  const std::string path = find_on_path(program);
  if (path.empty()) {
    ADD_FAILURE() << program << " not found: install the Debian package " << package;
  }
  return path;
}

// What objcopy writes as S3 records (a 32-bit entry in its S7).
LoadedData by_objcopy(const ScratchDirectory& scratch, const std::string& objcopy,
                      const std::string& elf) {
  LoadedData data;
  const ChildResult converted =
      run_program(objcopy, {"-O", "srec", "--srec-forceS3", elf, scratch / "objcopy.srec"});
  EXPECT_EQ(converted.exit_status, 0) << converted.err;
  std::istringstream lines(read_file(scratch / "objcopy.srec"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // objcopy ends lines in CR LF
    srec::DecodedRecord record;
    std::uint8_t buffer[256];
    EXPECT_EQ(srec::decode_record(line, false, record, buffer), srec::DecodeError::none) << line;
    if (record.type == '7') data.entry = record.address;
    if (record.type != '3') continue;
    for (std::size_t i = 0; i < record.data_size; ++i) {
      EXPECT_TRUE(data.bytes.emplace(record.address + i, record.data[i]).second)
          << "objcopy wrote address " << record.address + i << " twice";
    }
  }
  return data;
}

// What the reader's extents hold.
LoadedData by_reader(const std::string& elf) {
  const std::string file = read_file(elf);
  BytesFile bytes(std::vector<std::uint8_t>(file.begin(), file.end()));
  const auto result = image::read_elf(bytes);
  LoadedData data;
  if (const auto* error = std::get_if<image::ElfError>(&result)) {
    ADD_FAILURE() << error->detail;
    return data;
  }
  const image::ElfContents& contents = std::get<image::ElfContents>(result);
  data.entry = contents.entry;
  for (const image::FileExtent& extent : contents.extents) {
    for (std::uint64_t i = 0; i < extent.length; ++i) {
      data.bytes.emplace(static_cast<std::uint32_t>(extent.address + i),
                         static_cast<std::uint8_t>(file.at(extent.offset + i)));
    }
  }
  return data;
}

void expect_same_data(const ScratchDirectory& scratch, const std::string& objcopy,
                      const std::string& elf) {
  const LoadedData expected = by_objcopy(scratch, objcopy, elf);
  const LoadedData read = by_reader(elf);
  ASSERT_FALSE(expected.bytes.empty()) << "objcopy found no data";
  const auto expected_runs = runs_of(expected);
  const auto read_runs = runs_of(read);
  ASSERT_EQ(read_runs.size(), expected_runs.size()) << "not the same runs of addresses";
  for (auto e = expected_runs.begin(), r = read_runs.begin(); e != expected_runs.end(); ++e, ++r) {
    EXPECT_EQ(r->first, e->first) << "a run starts elsewhere";
    EXPECT_EQ(r->second.size(), e->second.size()) << "the run at " << e->first;
    EXPECT_TRUE(r->second == e->second) << "other bytes in the run at " << e->first;
  }
  EXPECT_EQ(read.entry, expected.entry);
}

class ElfFixtureAsObjcopyTest : public ::testing::TestWithParam<ElfReadCase> {};

TEST_P(ElfFixtureAsObjcopyTest, SameDataAndEntry) {
  const std::string objcopy = tool_path("objcopy", "binutils");
  if (objcopy.empty()) return;
  ScratchDirectory scratch;
  write_elf(scratch / "fixture.elf", GetParam().layout);
  expect_same_data(scratch, objcopy, scratch / "fixture.elf");
}

std::vector<ElfReadCase> objcopy_readable_cases() {
  std::vector<ElfReadCase> cases;
  for (const ElfReadCase& c : elf_read_cases()) {
    if (c.objcopy_reads) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ElfFixtureAsObjcopyTest,
                         ::testing::ValuesIn(objcopy_readable_cases()),
                         [](const auto& info) { return info.param.name; });

const char* const cortex_m_source = R"(
extern unsigned int _sidata, _sdata, _edata, _sbss, _ebss;
int counter = 5;
int zeros[16];
__attribute__((section(".calibration"), used))
const unsigned char calibration[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
void Reset_Handler(void) {
  unsigned int *from = &_sidata, *to = &_sdata;
  while (to < &_edata) *to++ = *from++;
  for (to = &_sbss; to < &_ebss;) *to++ = 0;
  for (;;) counter += zeros[counter & 15];
}
__attribute__((section(".isr_vector"), used))
void (*const vectors[])(void) = {(void (*)(void))0x20010000, Reset_Handler};
)";

// Flash at 0x08000000, .data in RAM loaded behind the code, .bss in RAM and
// a calibration block at the top of a 1 MiB flash.
const char* const cortex_m_linker_script = R"(
ENTRY(Reset_Handler)
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 1M
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) } > FLASH
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) _edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { _sbss = .; *(.bss*) *(COMMON) _ebss = .; } > RAM
  .calibration 0x080E0000 : { KEEP(*(.calibration)) } > FLASH
}
)";

// Initialised, zeroed and thread-local data beside the code.
const char* const linux_source = R"(
#include <cstdio>
int counter = 7;
static int zeros[64];
thread_local int per_thread = 3;
int main(int argc, char**) {
  zeros[argc & 63] = counter + per_thread;
  std::printf("%d\n", zeros[1]);
}
)";

struct CompiledCase {
  std::string name;
  std::string compiler;
  std::string compiler_package;
  std::string objcopy;
  std::string objcopy_package;
  std::string source_name;
  const char* source;
  std::vector<std::string> flags;
  const char* linker_script = nullptr;  // written as link.ld
};

void PrintTo(const CompiledCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> cortex_m_flags = {
    "-mcpu=cortex-m4", "-mthumb", "-O1", "-nostdlib", "-nostartfiles", "-T", "link.ld"};

std::vector<std::string> with(std::vector<std::string> flags, const std::string& more) {
  flags.push_back(more);
  return flags;
}

class CompiledElfAsObjcopyTest : public ::testing::TestWithParam<CompiledCase> {};

TEST_P(CompiledElfAsObjcopyTest, SameDataAndEntry) {
  const CompiledCase& c = GetParam();
  const std::string compiler = tool_path(c.compiler, c.compiler_package);
  const std::string objcopy = tool_path(c.objcopy, c.objcopy_package);
  if (compiler.empty() || objcopy.empty()) return;
  ScratchDirectory scratch;
  write_file(scratch / c.source_name, c.source);
  if (c.linker_script) write_file(scratch / "link.ld", c.linker_script);
  std::vector<std::string> arguments = c.flags;
  arguments.insert(arguments.end(), {c.source_name, "-o", "program.elf"});
  ChildOptions in_scratch;
  in_scratch.working_directory = scratch.path();
  const ChildResult compiled = run_program(compiler, arguments, in_scratch);
  ASSERT_EQ(compiled.exit_status, 0) << compiled.err;
  expect_same_data(scratch, objcopy, scratch / "program.elf");
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, CompiledElfAsObjcopyTest,
    ::testing::Values(
        CompiledCase{"CortexM", "arm-none-eabi-gcc", "gcc-arm-none-eabi", "arm-none-eabi-objcopy",
                     "binutils-arm-none-eabi", "firmware.c", cortex_m_source, cortex_m_flags,
                     cortex_m_linker_script},
        CompiledCase{"CortexMBigEndian", "arm-none-eabi-gcc", "gcc-arm-none-eabi",
                     "arm-none-eabi-objcopy", "binutils-arm-none-eabi", "firmware.c",
                     cortex_m_source, with(cortex_m_flags, "-mbig-endian"),
                     cortex_m_linker_script},
        CompiledCase{"X86_64Linux", "g++", "g++", "objcopy", "binutils", "program.cc",
                     linux_source, {"-O1"}},
        CompiledCase{"S390xLinux", "s390x-linux-gnu-g++", "g++-s390x-linux-gnu",
                     "s390x-linux-gnu-objcopy", "binutils-s390x-linux-gnu", "program.cc",
                     linux_source, {"-O1"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrin::testing
