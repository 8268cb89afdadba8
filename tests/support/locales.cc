// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/locales.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "support/process.h"
#include "support/scratch.h"

namespace kestrin::testing {

namespace {

struct MadeLocale {
  std::string_view name;
  const char* source;
  const char* charmap;
};

constexpr MadeLocale made[] = {
    {"ja_JP.SJIS", "ja_JP", "SHIFT_JIS"},     {"en_US.ISO-8859-1", "en_US", "ISO-8859-1"},
    {"en_US.UTF-8", "en_US", "UTF-8"},        {"de_DE.UTF-8", "de_DE", "UTF-8"},
    {"ja_JP.UTF-8", "ja_JP", "UTF-8"},
};

// A program for another machine may need its locales in its own byte order
// (--big-endian): each set of flags has a directory of its own.
std::string localedef_flags() {
  const char* flags = std::getenv("KESTRIN_TEST_LOCALEDEF_FLAGS");
  return flags ? flags : "";
}

std::filesystem::path locale_directory() {
  std::string kind = localedef_flags();
  for (char& c : kind) {
    if (c == ' ' || c == '/') c = '_';
  }
  return std::filesystem::path(KESTRIN_TEST_MADE_LOCALES) / (kind.empty() ? "native" : kind);
}

// Made beside its place, then renamed into it: a test process that makes it
// at the same time, or finds it there, sees it whole or not at all.
void put_in_place(const std::filesystem::path& made_path, const std::filesystem::path& place) {
  std::error_code error;
  std::filesystem::rename(made_path, place, error);
  if (error) std::filesystem::remove_all(made_path, error);  // another process was first
}

void make(const MadeLocale& locale, const std::filesystem::path& directory) {
  const std::filesystem::path place = directory / locale.name;
  if (std::filesystem::exists(place / "LC_CTYPE")) return;
  const std::filesystem::path made_path =
      directory / (std::string(locale.name) + ".making." + std::to_string(::getpid()));
  const std::string flags = localedef_flags();
  // Shift-JIS is not ASCII-compatible at 0x5C and 0x7E: localedef warns.
  const ChildResult result = run_program(
      "/bin/sh", {"-c", "localedef " + (flags.empty() ? "" : flags + " ") +
                            "--no-warnings=ascii -i " + locale.source + " -f " + locale.charmap +
                            " '" + made_path.string() + "'"});
  if (result.exit_status != 0) {
    throw std::runtime_error(std::string("localedef cannot make ") + std::string(locale.name) +
                             " (needs Debian packages libc-bin and locales): " + result.err);
  }
  put_in_place(made_path, place);
}

const MadeLocale& made_locale(const std::string& name) {
  for (const MadeLocale& locale : made) {
    if (locale.name == name) return locale;
  }
  throw std::invalid_argument("no made locale " + name);
}

}  // namespace

std::vector<std::string> made_locale_environment(const std::string& name) {
  const std::filesystem::path directory = locale_directory();
  std::filesystem::create_directories(directory);
  make(made_locale(name), directory);
  const std::filesystem::path suppressions = directory / "newlocale.supp";
  if (!std::filesystem::exists(suppressions)) {
    const std::filesystem::path written =
        directory / ("newlocale.supp." + std::to_string(::getpid()));
    write_file(written.string(), "leak:__argz_add_sep\n");
    put_in_place(written, suppressions);
  }
  return {"LOCPATH=" + directory.string(),
          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions.string()};
}

}  // namespace kestrin::testing
