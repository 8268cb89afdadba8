// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Running the built kestrin in a scratch directory, as a user would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/pipeline.h"
#include "support/cp932.h"
#include "support/process.h"
#include "support/scratch.h"

namespace kestrin::testing {

// An address space little larger than the program's own: the conversion
// must get by with the buffers that still fit.
inline constexpr std::size_t short_address_space = std::size_t{7680} << 10;

// The Windows build, run under wine, when KESTRIN_TEST_WINDOWS_EXE names it.
inline const char* windows_program() { return std::getenv("KESTRIN_TEST_WINDOWS_EXE"); }

// The command that runs a Windows program (`words`: its name and arguments)
// under wine. Debian's wine has no preloader to reserve the addresses that
// Windows fixes, and now and then the kernel's random placement has put
// something at one of them: wine then ends with status 1 before the program
// starts ("failed to map the shared user data"), which a test would take
// for the program's own failure. Without address randomisation (setarch -R,
// inherited through exec: the pid stays the program's) the layout is the
// same on every run.
inline Command wine_command(const std::vector<std::string>& words) {
  Command command;
  command.program = "/usr/bin/setarch";
  command.arguments = {"-R", "/usr/bin/wine"};
  command.arguments.insert(command.arguments.end(), words.begin(), words.end());
  return command;
}

// Another build of kestrin when KESTRIN_TEST_PROGRAM names it (a cross build
// run through KESTRIN_TEST_EMULATOR); otherwise the one beside the tests.
inline std::string kestrin_program() {
  const char* program = std::getenv("KESTRIN_TEST_PROGRAM");
  return program ? program : KESTRIN_PROGRAM;
}

// The command that runs the program under test: blank-separated words, such
// as "qemu-aarch64 -L /usr/aarch64-linux-gnu", or nothing when it runs natively.
inline std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  const char* emulator = std::getenv("KESTRIN_TEST_EMULATOR");
  std::istringstream text(emulator ? emulator : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

inline bool under_emulator() { return !emulator_words().empty(); }

// The program to start and the arguments that make it run kestrin (or a copy
// of it, `program`) with `arguments`. Every test launches kestrin through this.
inline Command kestrin_command(const std::vector<std::string>& arguments,
                               const std::string& program = kestrin_program()) {
  Command command;
  if (const char* exe = windows_program()) {
    command = wine_command({exe});
  } else if (std::vector<std::string> words = emulator_words(); !words.empty()) {
    command.program = find_on_path(words.front());
    if (command.program.empty()) {
      throw std::runtime_error(words.front() +
                               " is not on PATH (for qemu: Debian package qemu-user)");
    }
    command.arguments.assign(words.begin() + 1, words.end());
    command.arguments.push_back(program);
  } else {
    command.program = program;
  }
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  return command;
}

// The same command as one line for /bin/sh.
inline std::string shell_command(const Command& command) {
  // Appended, not "'" + word: GCC 12 warns falsely about the latter (-Wrestrict).
  auto quoted = [](const std::string& word) {
    std::string text(1, '\'');
    text += word;
    text += '\'';
    return text;
  };
  std::string line = quoted(command.program);
  for (const std::string& argument : command.arguments) {
    line += ' ';
    line += quoted(argument);
  }
  return line;
}

// Preloaded to act as a slow or failing file system would, to report the
// locale or to force a conversion path (see support/preloaded/, one source
// per concern); built for the program's machine.
inline std::string fail_close_library() {
  const char* library = std::getenv("KESTRIN_TEST_FAIL_CLOSE_LIBRARY");
  return library ? library : KESTRIN_FAIL_CLOSE_LIBRARY;
}

// Environment entries that preload that library (or a copy of it), followed
// by `steering`, the entries that tell it what to do.
inline std::vector<std::string> with_preloaded_library(
    const std::vector<std::string>& steering, const std::string& library = fail_close_library()) {
  // Under qemu-user the library is the target's: qemu sets it for the
  // program alone, so that this machine's loader does not try it first.
  const std::string preload = "LD_PRELOAD=" + library;
  std::vector<std::string> environment = {
      under_emulator() ? "QEMU_SET_ENV=" + preload : preload,
      // A sanitizer runtime must otherwise be loaded first.
      "ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1"};
  environment.insert(environment.end(), steering.begin(), steering.end());
  return environment;
}

// Steering for the preloaded library (support/preloaded/publishing.cc): the
// guard of a named temporary file kept from starting, so that what the
// program removes itself is seen; or let start, where the second pass of the
// publishing tests keeps it from starting (the tests of the guard).
inline const std::string without_guard = "KESTRIN_TEST_REFUSE_FORK=1";
inline const std::string with_guard = "KESTRIN_TEST_REFUSE_FORK=0";

// Steering for the preloaded library (see support/preloaded/forced_paths.cc) that
// makes the program take the streaming path whatever its files, or the
// mapped one for inputs of any size (small ones are otherwise streamed).
inline const std::string streamed = "KESTRIN_TEST_STREAMED_OUTPUT=1";
inline const std::string mapped_for_any_size = "KESTRIN_TEST_MAPPED_OUTPUT=1";
// An image of any size is streamed through the writer thread (small ones
// are otherwise converted on the calling thread).
inline const std::string writer_thread_for_any_size = "KESTRIN_TEST_WRITER_THREAD=1";

// The three ways a regular input is converted: below single_thread_limit one
// thread reads, encodes and writes each block in turn; from it on the records
// are encoded straight into the mapped output, or, where that cannot be done
// (forced here), a second thread writes while the next block is encoded.
struct ConversionPath {
  std::string name;
  std::size_t input_size;
  // For the preloaded library: nothing where the program takes the path by
  // itself.
  std::vector<std::string> steering;
};

// The environment that makes the program take the path that `steering`
// names: none where the program takes it by itself.
inline std::vector<std::string> environment_for(const std::vector<std::string>& steering) {
  if (steering.empty()) return {};
  return with_preloaded_library(steering);
}

inline const std::vector<ConversionPath> conversion_paths = {
    {"SingleThread", static_cast<std::size_t>(run::single_thread_limit) - 1, {}},
    {"WriterThread", static_cast<std::size_t>(run::single_thread_limit), {streamed}},
    {"Mapped", static_cast<std::size_t>(run::single_thread_limit), {}}};

inline void PrintTo(const ConversionPath& path, std::ostream* out) { *out << path.name; }

inline std::string path_name(const ::testing::TestParamInfo<ConversionPath>& info) {
  return info.param.name;
}

inline ChildResult run_kestrin(const ScratchDirectory& scratch,
                               const std::vector<std::string>& arguments,
                               ChildOptions options = {}) {
  options.working_directory = scratch.path();
  if (windows_program()) options.environment.push_back("WINEDEBUG=-all");
  const Command command = kestrin_command(arguments);
  return run_program(command.program, command.arguments, options);
}

// Root ignores file modes, so tests of them run the program as "nobody".
// That user may not reach the build tree (a checkout under a private home
// directory): it runs a copy placed in the scratch directory, which the test
// makes reachable.
inline ChildResult run_kestrin_where_modes_bind(const ScratchDirectory& scratch,
                                                const std::vector<std::string>& arguments,
                                                ChildOptions options = {}) {
  if (::geteuid() != 0) return run_kestrin(scratch, arguments, options);
  // A library preloaded into every child is copied where that user may load
  // it, in a directory of its own that lives as long as the tests.
  if (const char* preload = std::getenv("KESTRIN_TEST_NAMED_TEMPORARY_PASS")) {
    static const ScratchDirectory reachable;
    static const std::string copy = [&] {
      const std::string path = reachable / "preload.so";
      std::filesystem::copy_file(preload, path);
      std::filesystem::permissions(reachable.path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
      std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
      return path;
    }();
    options.environment.push_back("LD_PRELOAD=" + copy);
  }
  const std::string copy = scratch / "kestrin";
  std::filesystem::copy_file(kestrin_program(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  options.working_directory = scratch.path();
  options.user = unprivileged_user();
  const Command command = kestrin_command(arguments, copy);
  return run_program(command.program, command.arguments, options);
}

// The preloaded library for run_kestrin_where_modes_bind: where that runs
// the program as "nobody", a copy in the scratch directory, which it can
// reach.
inline std::string preloaded_library_where_modes_bind(const ScratchDirectory& scratch) {
  if (::geteuid() != 0) return fail_close_library();
  const std::string copy = scratch / "preloaded.so";
  std::filesystem::copy_file(fail_close_library(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  return copy;
}

// Console bytes as the program under test writes them: its standard output
// is a text stream, so on Windows each line ends in CR LF.
inline std::string console_bytes(const std::string& text) {
  if (!windows_program()) return text;
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// The reason kestrin gives for a failure of the system: strerror's text
// natively; under wine the text of the Windows error that stands in its
// place (FormatMessageW as wine gives it).
inline std::string system_reason(int posix_error, const std::string& windows_text) {
  return windows_program() ? windows_text : std::strerror(posix_error);
}

// The usage text as a user reads it, in readable UTF-8.
inline std::string usage_utf8() {
  return "バイナリデータ→Ｓファイル変換プログラム kestrin v0.1\n"
         "バイナリデータを指定アドレス空間のＳファイルデータに変換していきます\n"
         "kestrin 入力フアイル　出力フアイル  /opt\n"
         "       /ROM=Start    ..... 開始アドレス\n"
         "       /Sn    n=[1],2,3... Ｓフオーマット指定\n"
         "       /Ln    n=[16] 8～64 .... １ラインのデータサイズ指定\n"
         "       /C     ............ チェックサム演算を１から２の補数へ変更\n"
         "       /O     ............ オーバーライト確認をしない\n"
         "例）kestrin INfile.bin OUTfile.mot /ROM=200000 /S3 /L32\n"
         "バイナリファイルの先頭からをＳ[type3]フアイルの空間200000上に変換\n";
}

// The usage text as a user who reads another language reads it.
inline std::string usage_english() {
  return "Binary to S-record converter kestrin v0.1\n"
         "Converts binary data into S-records at the given address\n"
         "kestrin infile outfile  /opt\n"
         "       /ROM=Start    ..... start address (hex)\n"
         "       /Sn    n=[1],2,3... S record type\n"
         "       /Ln    n=[16] 8-64 .... data bytes per line\n"
         "       /C     ............ two's complement checksum instead of one's\n"
         "       /O     ............ overwrite without asking\n"
         "e.g. kestrin INfile.bin OUTfile.mot /ROM=200000 /S3 /L32\n"
         "puts the binary file from its first byte into S3 records from 200000\n";
}

// What --help shows behind the usage text: one line for each long option.
inline std::string long_options_utf8() {
  return "       --crlf ............ 行末をCR LFにする\n"
         "       --length=N ........ １ラインのデータサイズ指定 1～252 (/Lの代わり)\n"
         "       --align ........... ２レコード目からの開始アドレスをデータサイズの倍数に揃える\n"
         "       --pad=N ........... データの両端をNの倍数のアドレスまで埋める N=2～65536\n"
         "       --fill=HH ......... --padと--fill-rangeで埋めるデータ HH=[FF]\n"
         "       --count ........... データレコード数のS5/S6レコードを出力\n"
         "       --header=TEXT ..... S0レコードの内容を指定\n"
         "       --no-header ....... S0レコードを出力しない\n"
         "       --verify .......... 出力ファイルを読み戻して入力と照合する\n"
         "       --strict .......... 警告があれば処理を中断する\n"
         "       --elf ............. 入力ファイルをELFファイルとして読む（アドレスはELFから、/ROM=は不可）\n"
         "       --add=FILE@ADDR ... バイナリファイルFILEをアドレスADDRに追加（繰り返し可）\n"
         "       --add-elf=FILE .... ELFファイルFILEのデータを追加（繰り返し可）\n"
         "       --fill-range=S-E .. SからEの手前までデータの無いアドレスを埋める（繰り返し可）\n"
         "       --crop=S-E ........ SからEの手前までのデータだけを出力\n"
         "       --crc=KIND@ADDR[,START-END] START～END(省略時はデータの先頭～ADDR)のCRCをADDRに書き込む\n"
         "           KIND=crc32-le/-be, crc32-mpeg2-le/-be, stm32-le/-be, crc16-xmodem-le/-be, "
         "crc16-ibm3740-le/-be, crc16-arc-le/-be\n"
         "           ADDR=end, END=end: データの直後\n"
         "           例）--fill-range=8000000-8080000 --crc=crc32-le@807FFFC (FFで埋めたフラッシュの最後の４バイト)\n"
         "           例）/ROM=8000100 --crc=crc32-le@8000000,8000100-end (アプリケーションの前のヘッダ)\n"
         "       --ihex ............ Ｓレコードの代わりにインテルHEX形式で出力 (--length=1～255)\n"
         "       -- ................ 以降の引数はすべてファイル名\n"
         "       --quiet ........... 成功したときは標準出力に何も出力しない\n"
         "       --lang=en|ja ...... メッセージの言語を指定 (en 英語、ja 日本語)\n"
         "       --sync ............ 終了前に出力ファイルの内容と名前を記憶装置に書き込む\n";
}

// The same lines as a user who reads another language reads them.
inline std::string long_options_english() {
  return "       --crlf ............ end every line in CR LF\n"
         "       --length=N ........ data bytes per record, 1-252 (in place of /L)\n"
         "       --align ........... records from the second on start at multiples of the length\n"
         "       --pad=N ........... fill the data out to addresses that are multiples of N, "
         "N=2-65536\n"
         "       --fill=HH ......... the byte --pad and --fill-range fill with, HH=[FF]\n"
         "       --count ........... an S5/S6 record with the number of data records\n"
         "       --header=TEXT ..... the text of the S0 record\n"
         "       --no-header ....... no S0 record\n"
         "       --verify .......... read the output back and compare it with the input\n"
         "       --strict .......... stop at any warning about the command line\n"
         "       --elf ............. read the input as an ELF file: its addresses and entry, no "
         "/ROM=\n"
         "       --add=FILE@ADDR ... add the binary FILE at address ADDR (hex; repeatable)\n"
         "       --add-elf=FILE .... add the data of the ELF file FILE (repeatable)\n"
         "       --fill-range=S-E .. fill every address from S up to E (hex, E excluded) that "
         "holds no data\n"
         "       --crop=S-E ........ write only the data from S up to E (hex, E excluded)\n"
         "       --crc=KIND@ADDR[,START-END] write at ADDR the CRC of START-END (default: from the "
         "data's start to ADDR)\n"
         "           KIND=crc32-le/-be, crc32-mpeg2-le/-be, stm32-le/-be, crc16-xmodem-le/-be, "
         "crc16-ibm3740-le/-be, crc16-arc-le/-be\n"
         "           ADDR=end, END=end: right behind the data\n"
         "           e.g. --fill-range=8000000-8080000 --crc=crc32-le@807FFFC (the last 4 bytes of a "
         "flash filled with FF)\n"
         "           e.g. /ROM=8000100 --crc=crc32-le@8000000,8000100-end (a header in front of the "
         "application)\n"
         "       --ihex ............ Intel HEX records instead of S-records (--length=1-255)\n"
         "       -- ................ every argument behind it is a file name\n"
         "       --quiet ........... nothing on standard output when the run succeeds\n"
         "       --lang=en|ja ...... the messages in English or in Japanese\n"
         "       --sync ............ the output's data and name on disk before the end\n";
}

// Stands for the ten usage lines in an expected console text.
inline const std::string usage_marker = "(usage)";

// An expected console text, readable UTF-8, with each usage_marker replaced
// by the usage text (in English when `english`).
inline std::string with_usage(const std::string& utf8, bool english = false) {
  std::string text;
  std::size_t at = 0;
  for (std::size_t found; (found = utf8.find(usage_marker, at)) != std::string::npos;
       at = found + usage_marker.size()) {
    text += utf8.substr(at, found - at) + (english ? usage_english() : usage_utf8());
  }
  return text + utf8.substr(at);
}

// The records of the input "abc" with the defaults, written as OUT.MOT.
inline const std::string abc_records =
    "S00E00004F555420202020204D4F5469\nS1060000616263D3\nS9030000FC\n";

}  // namespace kestrin::testing
