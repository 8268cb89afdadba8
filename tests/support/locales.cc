// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

#include "support/locales.h"

#include <cstdlib>
#include <stdexcept>

#include "support/process.h"
#include "support/scratch.h"

namespace kestrin::testing {

namespace {

struct MadeLocale {
  const char* name;
  const char* source;
  const char* charmap;
};

constexpr MadeLocale made[] = {
    {"ja_JP.SJIS", "ja_JP", "SHIFT_JIS"},
    {"en_US.ISO-8859-1", "en_US", "ISO-8859-1"},
};

}  // namespace

const std::string& made_locales() {
  static const ScratchDirectory directory;
  static const bool ready = [] {
    // A program for another machine may need its locales in its own byte
    // order (--big-endian).
    const char* flags = std::getenv("KESTRIN_TEST_LOCALEDEF_FLAGS");
    const std::string extra = flags ? std::string(flags) + " " : "";
    for (const MadeLocale& locale : made) {
      // Shift-JIS is not ASCII-compatible at 0x5C and 0x7E: localedef warns.
      const ChildResult result = run_program(
          "/bin/sh", {"-c", "localedef " + extra + "--no-warnings=ascii -i " + locale.source +
                                " -f " + locale.charmap + " '" + (directory / locale.name) +
                                "'"});
      if (result.exit_status != 0) {
        throw std::runtime_error(std::string("localedef cannot make ") + locale.name +
                                 " (needs Debian packages libc-bin and locales): " +
                                 result.err);
      }
    }
    write_file(directory / "newlocale.supp", "leak:__argz_add_sep\n");
    return true;
  }();
  (void)ready;
  return directory.path();
}

std::vector<std::string> made_locales_environment() {
  return {"LOCPATH=" + made_locales(),
          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + made_locales() +
              "/newlocale.supp"};
}

}  // namespace kestrin::testing
