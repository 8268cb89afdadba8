// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Inputs of 4 GiB and more, for S3 records written to a pipe: exactly 4 GiB
// reaches the top of the address space with every byte in place and memory
// constant; more would wrap past FFFFFFFF and is refused before the output is
// opened. The output (up to about 9.6 GB) is checked as it streams past,
// never stored. An input from a pipe reaches the top block by block.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "srec/encoder.h"
#include "support/program.h"

namespace kestrin::testing {
namespace {

constexpr std::uint64_t input_size = (std::uint64_t{4} << 30) + 4096;
constexpr std::uint32_t start_address = 0x80000000;
constexpr std::size_t record_length = 64;

struct StreamCheck {
  std::uint64_t data_records = 0;
  std::uint64_t wraps = 0;
  std::string first_data_line, wrapping_line, last_data_line, termination_line;
  std::vector<std::string> marked_lines;  // the records at the marked addresses
  std::string problem;  // the first line that broke a rule, with the rule
};

std::uint32_t parse_hex(const char* text, int digits) {
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[i];
    value = value << 4 | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return value;
}

// Checks every line of an S3 file of full 64-byte records from a sparse
// input: the address continues from the line before, the data is zero, the
// checksum fits. The records at the marked addresses, which hold the input's
// few other bytes, are collected instead of checked for zeros.
class LineChecker {
 public:
  explicit LineChecker(std::uint32_t start_address,
                       std::vector<std::uint32_t> marked_addresses = {})
      : expected_address_(start_address), marked_addresses_(std::move(marked_addresses)) {}

  void take(std::string_view line) {
    if (!check.problem.empty()) return;
    ++line_number_;
    if (line_number_ == 1) {
      if (line.substr(0, 8) != "S00E0000") fail(line, "header");
      return;
    }
    if (line.substr(0, 2) == "S7") {
      check.termination_line = std::string(line);
      return;
    }
    if (line.size() != 4 + 8 + 2 * record_length + 2 || line.substr(0, 4) != "S345") {
      return fail(line, "shape");
    }
    const std::uint32_t address = parse_hex(line.data() + 4, 8);
    if (address != expected_address_) return fail(line, "address");
    unsigned total = 0x45;
    if (std::find(marked_addresses_.begin(), marked_addresses_.end(), address) !=
        marked_addresses_.end()) {
      check.marked_lines.emplace_back(line);
      for (std::size_t i = 0; i < record_length; ++i) {
        total += parse_hex(line.data() + 12 + 2 * i, 2);
      }
    } else if (std::memcmp(line.data() + 12, zeros_.data(), 2 * record_length) != 0) {
      return fail(line, "data");
    }
    for (int shift = 0; shift < 32; shift += 8) total += (address >> shift) & 0xFF;
    if (parse_hex(line.data() + 12 + 2 * record_length, 2) != (~total & 0xFF)) {
      return fail(line, "checksum");
    }
    if (check.data_records == 0) check.first_data_line.assign(line);
    if (address < previous_address_ && check.data_records > 0) {
      ++check.wraps;
      check.wrapping_line.assign(line);
    }
    previous_address_ = address;
    // Into the string's room of the line before: no allocation per line.
    check.last_data_line.assign(line);
    ++check.data_records;
    expected_address_ = address + static_cast<std::uint32_t>(record_length);
  }

  StreamCheck check;

 private:
  void fail(std::string_view line, const char* rule) {
    check.problem = std::string(rule) + " at line " + std::to_string(line_number_) + ": " +
                    std::string(line.substr(0, 80));
  }

  std::uint64_t line_number_ = 0;
  std::uint32_t expected_address_;
  std::vector<std::uint32_t> marked_addresses_;
  std::uint32_t previous_address_ = 0;
  const std::string zeros_ = std::string(2 * record_length, '0');
};

StreamCheck read_and_check(const std::string& fifo, LineChecker checker) {
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  if (fd < 0) {
    checker.check.problem = "cannot open the pipe";
    return checker.check;
  }
  // A larger pipe, where the system allows it, passes the gigabytes in
  // fewer turns of writer and reader.
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  std::string pending;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t at = 0;
    for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
      checker.take(std::string_view(pending).substr(at, end - at));
    }
    pending.erase(0, at);
  }
  ::close(fd);
  if (!pending.empty()) checker.check.problem = "output does not end in a line feed";
  return checker.check;
}

// A file of `size` bytes that holds no blocks but those of the bytes in
// `marks` (offset, value).
void make_sparse_file(const std::string& path, std::uint64_t size,
                      const std::map<std::uint64_t, char>& marks = {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [offset, byte] : marks) {
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
  }
  ::close(fd);
}

// Where a sparse input that is read in full is best kept: a tmpfs reads its
// holes as zeros without filling the page cache with them, as a disk's file
// system does (seconds and gigabytes for 4 GiB). /dev/shm where it is such a
// file system that may be written, else the system's temporary directory.
std::string parent_for_sparse_inputs() {
  struct statfs facts;
  if (::statfs("/dev/shm", &facts) == 0 && facts.f_type == TMPFS_MAGIC &&
      ::access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path().string();
}

TEST(LargeInputTest, SparseInputPast4GiBIsRefused) {
  ScratchDirectory scratch;
  const std::string input = scratch / "big.bin";
  const std::string fifo = scratch / "out.fifo";
  ASSERT_NO_FATAL_FAILURE(make_sparse_file(input, input_size));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  StreamCheck check;
  std::thread reader([&] { check = read_and_check(fifo, LineChecker(start_address)); });
  const ChildResult result =
      run_kestrin(scratch, {"big.bin", "out.fifo", "/S3", "/L64", "/O", "/ROM=80000000"});
  // The program never opens the pipe: let the reader go, once it waits.
  std::atomic<bool> reader_done{false};
  std::thread unblocker([&] {
    while (!reader_done) {
      const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  reader.join();
  reader_done = true;
  unblocker.join();

  EXPECT_EQ(result.out, "Start=80000000\n" +
                            cp932("指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.data_records, 0u);
  EXPECT_EQ(check.termination_line, "");
}

// Exactly 4 GiB from address 0: the last byte lands at FFFFFFFF. A few bytes
// other than zero, around 2^31 and at the very top, show that each block's
// data lands in its own records.
TEST(LargeInputTest, SparseInputOf4GiBFillsTheAddressSpace) {
  constexpr std::uint64_t size = std::uint64_t{4} << 30;
  const std::map<std::uint64_t, char> marks = {
      {0x7FFFFFFF, '\x5A'}, {0x80000000, '\xA5'},
      {0xFFFFFFC0, '\xC3'}, {0xFFFFFFFE, '\x12'}, {0xFFFFFFFF, '\x34'}};
  ScratchDirectory scratch;
  const ScratchDirectory input_directory(parent_for_sparse_inputs());
  const std::string input = input_directory / "big.bin";
  const std::string fifo = scratch / "out.fifo";
  ASSERT_NO_FATAL_FAILURE(make_sparse_file(input, size, marks));
  ASSERT_EQ(::symlink(input.c_str(), (scratch / "big.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  StreamCheck check;
  std::thread reader([&] {
    check = read_and_check(fifo, LineChecker(0, {0x7FFFFFC0, 0x80000000, 0xFFFFFFC0}));
  });
  const ChildResult result = run_kestrin(scratch, {"big.bin", "out.fifo", "/S3", "/L64", "/O"});
  const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();

  EXPECT_EQ(result.out, cp932("変換終了\n"));
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_EQ(check.problem, "");
  EXPECT_EQ(check.data_records, size / record_length);
  EXPECT_EQ(check.wraps, 0u);
  EXPECT_EQ(check.first_data_line, "S34500000000" + std::string(128, '0') + "BA");
  const std::vector<std::string> marked_records = {
      "S3457FFFFFC0" + std::string(126, '0') + "5A23",
      "S34580000000A5" + std::string(126, '0') + "95",
      "S345FFFFFFC0C3" + std::string(122, '0') + "1234F4"};
  EXPECT_EQ(check.marked_lines, marked_records);
  EXPECT_EQ(check.last_data_line, marked_records.back());
  EXPECT_EQ(check.termination_line, "S70500000000FA");
#if !defined(__SANITIZE_ADDRESS__)
  // Memory does not grow with the input: the peak stays within 8 MiB of a run
  // on an empty input, which counts what is not kestrin's own (the test
  // process the child was forked from, an emulator).
  write_file(scratch / "empty.bin", "");
  const long allowance_kib =
      8 * 1024 + run_kestrin(scratch, {"empty.bin", "empty.mot", "/S3", "/O"}).peak_memory_kib;
  EXPECT_LE(result.peak_memory_kib, allowance_kib);
#endif
}

// S3 data from a stream whose blocks end exactly at FFFFFFFF: the 32-bit
// address of the next block wraps to 0, which only the count of the bytes
// read shows. One byte more is refused, on the writer thread's blocks and
// on the small ones of a run short of memory alike.
TEST(LargeInputTest, StreamBlockEndingAtTheTopOfS3) {
  struct Path {
    std::string name;
    std::size_t block_bytes;
    std::optional<std::size_t> address_space_limit;
  };
  std::vector<Path> paths = {{"writer thread", srec::block_size(64), std::nullopt}};
#if !defined(__SANITIZE_ADDRESS__)
  // As in OutputTest.ShortMemoryConvertsOnOneThread.
  if (!under_emulator()) {
    paths.push_back({"one thread, short of memory",
                     srec::block_size(64, run::fallback_block_text), short_address_space});
  }
#endif
  for (const Path& path : paths) {
    for (const std::size_t beyond : {0, 1}) {
      SCOPED_TRACE(path.name + (beyond ? ", one byte beyond" : ", up to FFFFFFFF"));
      ScratchDirectory scratch;
      const std::size_t blocks = 2;
      const std::uint64_t start = (std::uint64_t{1} << 32) - blocks * path.block_bytes;
      char rom[32];
      std::snprintf(rom, sizeof rom, "/ROM=%08llX", static_cast<unsigned long long>(start));
      ChildOptions options;
      options.stdin_bytes = std::string(blocks * path.block_bytes + beyond, '\x5A');
      options.address_space_limit = path.address_space_limit;
      const ChildResult result =
          run_kestrin(scratch, {"/dev/stdin", "OUT.MOT", "/S3", "/L64", "/O", rom}, options);
      const std::string start_line = "Start=" + std::string(rom + 5) + "\n";
      if (beyond) {
        EXPECT_EQ(result.out,
                  start_line +
                      cp932("指定アドレスが大きすぎます、別のＳフォーマットを指定して下さい。\n"));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_FALSE(file_exists(scratch / "OUT.MOT"));
        continue;
      }
      EXPECT_EQ(result.out, start_line + cp932("変換終了\n"));
      EXPECT_EQ(result.exit_status, 0);
      // The last data record at FFFFFFC0, and none wrapped to 0.
      const std::string records = read_file(scratch / "OUT.MOT");
      const std::size_t termination = records.rfind("S705");
      ASSERT_NE(termination, std::string::npos);
      ASSERT_GE(termination, std::size_t{143});
      EXPECT_EQ(records.substr(termination - 143, 12), "S345FFFFFFC0");
      EXPECT_EQ(records.find("\nS34500000000"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kestrin::testing
