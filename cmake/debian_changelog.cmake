# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# The Debian changelog of the package, made from CHANGELOG.md: each
# "## VERSION (YYYY-MM-DD)" heading becomes an entry, its "- " items the
# entry's "  * " lines, their continuation lines (two spaces) indented under
# them. An "## Unreleased" section above the releases gathers the changes
# since the newest one: its items are checked like the others and left out,
# as the package is the newest release.

# Writes `text` unless the file already holds it, so that nothing made from
# the file is made again.
function(kestrin_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# Day of the week (Sun..Sat) of a Gregorian date.
function(kestrin_day_of_week year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${weekday} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Writes the changelog to `output`; `newest_version` receives the newest
# release's version.
function(kestrin_debian_changelog markdown output package maintainer newest_version)
  file(STRINGS ${markdown} lines ENCODING UTF-8)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(entry_end "")
  set(first_version "")
  set(unreleased OFF)
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(line STREQUAL "## Unreleased" AND NOT entry_end AND NOT unreleased)
      set(unreleased ON)
    elseif(line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(version ${CMAKE_MATCH_1})
      math(EXPR year "${CMAKE_MATCH_2}")
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      if(NOT first_version)
        set(first_version ${version})
      endif()
      set(unreleased OFF)
      kestrin_day_of_week(${year} ${month} ${day} weekday)
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      string(APPEND text "${entry_end}${package} (${version}) unstable; urgency=medium\n\n")
      set(entry_end "\n -- ${maintainer}  ${weekday}, ${CMAKE_MATCH_4} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(NOT entry_end AND NOT unreleased)
      # The text before the first release.
    elseif(line MATCHES "^- (.*)$")
      if(NOT unreleased)
        string(APPEND text "  * ${CMAKE_MATCH_1}\n")
      endif()
    elseif(line MATCHES "^  ([^ ].*)$")
      if(NOT unreleased)
        string(APPEND text "    ${CMAKE_MATCH_1}\n")
      endif()
    elseif(line MATCHES "^#")
      message(FATAL_ERROR "${markdown}: a release heading is \"## VERSION (YYYY-MM-DD)\", "
                          "and \"## Unreleased\" stands above them all: ${line}")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${markdown}: a change is a \"- \" item: ${line}")
    endif()
    if((entry_end OR unreleased) AND length GREATER 76)
      message(FATAL_ERROR "${markdown}: line longer than 76 characters: ${line}")
    endif()
  endforeach()
  if(NOT first_version)
    message(FATAL_ERROR "${markdown} holds no release")
  endif()
  string(APPEND text "${entry_end}")
  string(REGEX REPLACE "\n\n$" "\n" text "${text}")
  kestrin_write_if_changed(${output} "${text}")
  set(${newest_version} ${first_version} PARENT_SCOPE)
endfunction()
