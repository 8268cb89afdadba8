// SPDX-FileCopyrightText: 2026 the kestrin developers
// SPDX-License-Identifier: MIT

// Part of the preloaded test library: what the child's own C library makes
// of the locale.
// - $KESTRIN_TEST_REPORT_LOCALE: at start the character set of the locale
//   that the environment selects for LC_CTYPE is written to the file it
//   names, or nothing when that locale does not load.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void report_locale() {
  const char* report = std::getenv("KESTRIN_TEST_REPORT_LOCALE");
  if (!report) return;
  std::string character_set;
  if (const locale_t user_locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    character_set = nl_langinfo_l(CODESET, user_locale);
    freelocale(user_locale);
  }
  const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written =
      write(fd, character_set.data(), character_set.size());
  close(fd);
}

}  // namespace
