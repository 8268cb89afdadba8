// Running the built kestrin in a scratch directory, as a user would.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cp932.h"
#include "support/process.h"
#include "support/scratch.h"

namespace kestrin::testing {

// The Windows build, run under wine, when KESTRIN_TEST_WINDOWS_EXE names it;
// otherwise the program built beside the tests.
inline const char* windows_program() { return std::getenv("KESTRIN_TEST_WINDOWS_EXE"); }

inline ChildResult run_kestrin(const ScratchDirectory& scratch,
                               const std::vector<std::string>& arguments,
                               ChildOptions options = {}) {
  options.working_directory = scratch.path();
  if (const char* exe = windows_program()) {
    std::vector<std::string> wine_arguments = {exe};
    wine_arguments.insert(wine_arguments.end(), arguments.begin(), arguments.end());
    options.environment.push_back("WINEDEBUG=-all");
    return run_program("/usr/bin/wine", wine_arguments, options);
  }
  return run_program(KESTRIN_PROGRAM, arguments, options);
}

// Root ignores file modes, so tests of them run the program as "nobody".
// That user may not reach the build tree (a checkout under a private home
// directory): it runs a copy placed in the scratch directory, which the test
// makes reachable.
inline ChildResult run_kestrin_where_modes_bind(const ScratchDirectory& scratch,
                                                const std::vector<std::string>& arguments,
                                                ChildOptions options = {}) {
  if (::geteuid() != 0) return run_kestrin(scratch, arguments, options);
  const std::string copy = scratch / "kestrin";
  std::filesystem::copy_file(KESTRIN_PROGRAM, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  options.working_directory = scratch.path();
  options.user = unprivileged_user();
  return run_program(copy, arguments, options);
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

// The usage text as a user reads it.
inline std::string usage_text() {
  return cp932(
      "バイナリデータ→Ｓファイル変換プログラム kestrin v0.1\n"
      "バイナリデータを指定アドレス空間のＳファイルデータに変換していきます\n"
      "kestrin 入力フアイル　出力フアイル  /opt\n"
      "       /ROM=Start    ..... 開始アドレス\n"
      "       /Sn    n=[1],2,3... Ｓフオーマット指定\n"
      "       /Ln    n=[16] 8～64 .... １ラインのデータサイズ指定\n"
      "       /C     ............ チェックサム演算を１から２の補数へ変更\n"
      "       /O     ............ オーバーライト確認をしない\n"
      "例）kestrin INfile.bin OUTfile.mot /ROM=200000 /S3 /L32\n"
      "バイナリファイルの先頭からをＳ[type3]フアイルの空間200000上に変換\n");
}

}  // namespace kestrin::testing
