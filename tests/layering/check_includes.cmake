# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Fails when a source below SOURCE_DIR includes against the dependency
# direction: every include names a file of a folder its own folder may use,
# through that folder's name, and no include path has a `..` in it (a quoted
# include is first looked up beside the including file, so "../run/x.h"
# would pass the include roots). Run as
#   cmake -DSOURCE_DIR=<dir> -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)

# Each folder and the folders it may include from.
set(may_use_srec srec)
set(may_use_ihex ihex)
set(may_use_crc crc)
set(may_use_image image crc)
set(may_use_platform platform)
set(may_use_run run srec ihex crc image platform)
set(folders srec ihex crc image platform run)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_includes: no folder SOURCE_DIR=${SOURCE_DIR}")
endif()

set(strays "")
foreach(folder IN LISTS folders)
  # Every file, whatever its ending: a header may be named otherwise.
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/${folder}/*")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      set(stray FALSE)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
        # Quoted: a header of kestrin, named from one of the usable folders.
        set(path "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/\\\\]*" first "${path}")
        if(NOT first IN_LIST may_use_${folder} OR NOT path MATCHES "[/\\\\]")
          set(stray TRUE)
        endif()
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
        # Angled: a system header, never one of kestrin's folders.
        set(path "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/\\\\]*" first "${path}")
        if(first IN_LIST folders)
          set(stray TRUE)
        endif()
      else()
        # A macro or a malformed name: not a path this check can read.
        set(path "${line}")
        set(stray TRUE)
      endif()
      if(path MATCHES "(^|[/\\\\])\\.\\.([/\\\\]|$)" OR path MATCHES "^[/\\\\]|^[A-Za-z]:")
        set(stray TRUE)
      endif()
      if(stray)
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND strays "${name}: ${path}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(strays)
  list(JOIN strays "\n  " listed)
  message(FATAL_ERROR "Includes against the dependency direction "
                      "(srec and platform use nothing of kestrin, run uses both):\n  ${listed}")
endif()
