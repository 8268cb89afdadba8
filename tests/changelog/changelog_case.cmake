# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# One case of the Debian changelog made from a CHANGELOG.md: run with
# -DCASE=<name> -DMODULE=<debian_changelog.cmake> -DWORK=<directory>. A case
# that is accepted prints the changelog made; one that is refused ends with
# the configure check's error.
include(${MODULE})

set(release "## 0.1.0 (2026-12-20)\n\n- First release.\n")
if(CASE STREQUAL "ReleasesOnly")
  set(markdown "# Changelog\n\nText.\n\n${release}")
elseif(CASE STREQUAL "UnreleasedAboveReleases")
  set(markdown "# Changelog\n\n## Unreleased\n\n- Not yet out,\n  continued.\n\n${release}")
elseif(CASE STREQUAL "UnreleasedBelowARelease")
  set(markdown "# Changelog\n\n${release}\n## Unreleased\n\n- Late.\n")
elseif(CASE STREQUAL "UnreleasedTwice")
  set(markdown "# Changelog\n\n## Unreleased\n\n- One.\n\n## Unreleased\n\n- Two.\n\n${release}")
elseif(CASE STREQUAL "UnreleasedAlone")
  set(markdown "# Changelog\n\n## Unreleased\n\n- Nothing released yet.\n")
elseif(CASE STREQUAL "UnreleasedLineTooLong")
  string(REPEAT "x" 80 long)
  set(markdown "# Changelog\n\n## Unreleased\n\n- ${long}\n\n${release}")
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()

file(WRITE ${WORK}/${CASE}.md "${markdown}")
kestrin_debian_changelog(${WORK}/${CASE}.md ${WORK}/${CASE}.changelog kestrin "A <a@b.c>" newest)
file(READ ${WORK}/${CASE}.changelog made)
message("newest ${newest}\n${made}")
