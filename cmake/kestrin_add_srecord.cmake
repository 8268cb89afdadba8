# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# kestrin_add_srecord(<target> [OUTPUT <file>] [ROM <hex>] [FAMILY S1|S2|S3]
#                     [LENGTH <n>] [TWOS_COMPLEMENT] [INPUT <binary>]
#                     [ADD <file>@<hex>...] [ADD_ELF <target-or-file>...]
#                     [FILL_RANGE <start>-<end>...] [CROP <start>-<end>]
#                     [CRC <kind>@<addr>[,<range>]...]
#                     [OPTIONS <argument>...] [FORMAT SRECORD|IHEX])
#
# Converts the image of <target> into a Motorola S-record file as part of the
# build: an executable target is read as the ELF file it is (kestrin --elf),
# which gives the addresses; with INPUT, that raw binary is converted instead,
# from ROM on, after <target> is built. ADD and ADD_ELF join more pieces,
# FILL_RANGE fills what holds no data, CROP keeps a range; FORMAT IHEX
# writes Intel HEX from the same image instead (kestrin --ihex). The output is
# rebuilt when an input, the options or kestrin change, and removed by the
# clean target. Every argument is checked here, so that a wrong one stops the
# configure step. doc/cmake-package.md describes each one.
include_guard(GLOBAL)

# Sets <out> to the digits of a hexadecimal address written as ROM is (at
# most eight digits after leading zeros, with or without 0x), or to "" for
# anything else. `widest` allows 100000000, the end of the address space.
function(_kestrin_hex_address text out widest)
  set(digits "")
  if(text MATCHES "^(0[xX])?0*([0-9A-Fa-f]+)$")
    set(digits ${CMAKE_MATCH_2})
  endif()
  string(LENGTH "${digits}" count)
  if(count GREATER 8 AND NOT (widest AND digits STREQUAL "100000000"))
    set(digits "")
  endif()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# Checks a range START-END (END exclusive) of keyword <keyword>, and sets
# <out> to it as the program takes it.
function(_kestrin_range context keyword text out)
  set(start "")
  set(end "")
  if(text MATCHES "^([^-]+)-([^-]+)$")
    _kestrin_hex_address("${CMAKE_MATCH_1}" start FALSE)
    _kestrin_hex_address("${CMAKE_MATCH_2}" end TRUE)
  endif()
  if(start STREQUAL "" OR end STREQUAL "")
    message(FATAL_ERROR "${context}: ${keyword} is a range START-END of hexadecimal addresses, "
                        "END exclusive (such as 8000000-8100000), not \"${text}\"")
  endif()
  math(EXPR first "0x${start}")
  math(EXPR past "0x${end}")
  if(NOT first LESS past)
    message(FATAL_ERROR "${context}: ${keyword} ${text} is empty: its end, which is excluded, "
                        "must lie above its start")
  endif()
  set(${out} "${start}-${end}" PARENT_SCOPE)
endfunction()

# The absolute path of a file argument: a relative one is a file of the
# source directory if one is there, otherwise one that the build makes in
# the binary directory.
function(_kestrin_file_path context keyword path out)
  if(path MATCHES "\\$<")
    message(FATAL_ERROR "${context}: ${keyword} is a path, without generator expressions")
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT IS_ABSOLUTE ${path} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${path})
    set(base ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE absolute)
  set(${out} ${absolute} PARENT_SCOPE)
endfunction()

# Sets <out> to one --crc=<kind>@<addr>[,<range>] for each CRC value, each
# checked as the program reads it: a kind of the program's, an address of
# at most eight hexadecimal digits after leading zeros (or "end"), a range
# START-END whose END may be 100000000 or "end" and does not lie below START.
function(_kestrin_crc_options context values out)
  set(kinds "crc32|crc32-mpeg2|stm32|crc16-xmodem|crc16-ibm3740|crc16-arc")
  set(crc_options "")
  foreach(value IN LISTS values)
    set(fits FALSE)
    if(value MATCHES "^(${kinds})-(le|be)@([^,]+)(,([^-]+)-(.+))?$")
      set(address "${CMAKE_MATCH_3}")
      set(ranged "${CMAKE_MATCH_4}")
      set(start "${CMAKE_MATCH_5}")
      set(end "${CMAKE_MATCH_6}")
      set(fits TRUE)
      # Each number: at most eight digits after leading zeros.
      foreach(number IN ITEMS address start end)
        set(text "${${number}}")
        if(text STREQUAL "end" AND NOT number STREQUAL "start")
          continue()
        endif()
        if(text STREQUAL "" AND NOT ranged)
          continue()
        endif()
        set(${number} "")
        if(text MATCHES "^(0[xX])?0*([0-9A-Fa-f]+)$")
          set(${number} "${CMAKE_MATCH_2}")
        endif()
        string(LENGTH "${${number}}" digits)
        if(digits EQUAL 0 OR (digits GREATER 8 AND NOT (number STREQUAL "end" AND
                                                         ${number} STREQUAL "100000000")))
          set(fits FALSE)
        endif()
      endforeach()
      if(fits AND ranged AND NOT end STREQUAL "end")
        math(EXPR first "0x${start}")
        math(EXPR past "0x${end}")
        if(first GREATER past)
          set(fits FALSE)
        endif()
      endif()
    endif()
    if(NOT fits)
      message(FATAL_ERROR "${context}: CRC is <kind>@<address> or <kind>@<address>,<start>-<end> "
                          "in hexadecimal (address or end may be \"end\"), the kind one of "
                          "crc32, crc32-mpeg2, stm32, crc16-xmodem, crc16-ibm3740, crc16-arc "
                          "with -le or -be, such as crc32-le@807FFFC, not \"${value}\"")
    endif()
    list(APPEND crc_options --crc=${value})
  endforeach()
  set(${out} "${crc_options}" PARENT_SCOPE)
endfunction()

function(kestrin_add_srecord target)
  set(context "kestrin_add_srecord(${target})")
  cmake_parse_arguments(PARSE_ARGV 1 arg "TWOS_COMPLEMENT" "OUTPUT;ROM;FAMILY;LENGTH;INPUT;CROP;FORMAT"
                        "ADD;ADD_ELF;FILL_RANGE;CRC;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR "${context}: unknown argument: ${unknown}")
  endif()
  # OPTIONS may be empty (a variable that holds nothing); the others may not.
  list(REMOVE_ITEM arg_KEYWORDS_MISSING_VALUES OPTIONS)
  if(arg_KEYWORDS_MISSING_VALUES)
    list(GET arg_KEYWORDS_MISSING_VALUES 0 keyword)
    message(FATAL_ERROR "${context}: ${keyword} needs a value")
  endif()

  if(NOT TARGET ${target})
    message(FATAL_ERROR "${context}: there is no target named ${target}")
  endif()
  if(NOT TARGET kestrin::kestrin)
    message(FATAL_ERROR "${context}: kestrin::kestrin is not defined here: "
                        "call find_package(kestrin) in this directory or above it")
  endif()
  get_target_property(target_type ${target} TYPE)
  if(NOT DEFINED arg_INPUT AND NOT target_type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "${context}: ${target} is no executable (it is ${target_type}): "
                        "give the binary to convert as INPUT")
  endif()
  # An executable is converted as the ELF file it is, and the ELF file gives
  # every address: a ROM beside it would be refused by the program.
  set(elf_input FALSE)
  if(NOT DEFINED arg_INPUT)
    set(elf_input TRUE)
    if(DEFINED arg_ROM)
      message(FATAL_ERROR "${context}: ROM is the address of a raw binary's first byte; "
                          "${target} is converted as its ELF file, whose load addresses "
                          "place the data: leave ROM out, or give a raw binary as INPUT")
    endif()
  endif()

  # The options, each as the program reads it.
  set(options "")
  set(family S1)
  if(DEFINED arg_FAMILY)
    if(NOT arg_FAMILY MATCHES "^S[123]$")
      message(FATAL_ERROR "${context}: FAMILY is S1, S2 or S3, not \"${arg_FAMILY}\"")
    endif()
    set(family ${arg_FAMILY})
    if(NOT family STREQUAL "S1")
      list(APPEND options /${family})
    endif()
  endif()
  # FORMAT IHEX: Intel HEX, whose addresses are 32 bits and whose checksums
  # are two's complement; its records hold up to 255 bytes.
  set(ihex FALSE)
  if(DEFINED arg_FORMAT)
    if(NOT arg_FORMAT MATCHES "^(SRECORD|IHEX)$")
      message(FATAL_ERROR "${context}: FORMAT is SRECORD or IHEX, not \"${arg_FORMAT}\"")
    endif()
    if(arg_FORMAT STREQUAL "IHEX")
      set(ihex TRUE)
      if(DEFINED arg_FAMILY)
        message(FATAL_ERROR "${context}: FAMILY means nothing with FORMAT IHEX: Intel HEX "
                            "addresses are 32 bits")
      endif()
      if(arg_TWOS_COMPLEMENT)
        message(FATAL_ERROR "${context}: TWOS_COMPLEMENT means nothing with FORMAT IHEX: Intel "
                            "HEX checksums are always two's complement")
      endif()
      set(family S3)
      list(APPEND options --ihex)
      if(DEFINED arg_LENGTH)
        if(NOT arg_LENGTH MATCHES "^[0-9]+$" OR arg_LENGTH LESS 1 OR arg_LENGTH GREATER 255)
          message(FATAL_ERROR "${context}: LENGTH is the number of data bytes per record, "
                              "1 to 255 with FORMAT IHEX, not \"${arg_LENGTH}\"")
        endif()
        math(EXPR length "${arg_LENGTH}")
        list(APPEND options --length=${length})
        unset(arg_LENGTH)
      endif()
    endif()
  endif()
  if(DEFINED arg_ROM)
    # Hexadecimal digits alone, with or without 0x, at most eight of them
    # after leading zeros: the program would read anything else otherwise
    # than written (it stops at the first non-digit, and caps large values).
    set(rom "")
    if(arg_ROM MATCHES "^(0[xX])?0*([0-9A-Fa-f]+)$")
      set(rom ${CMAKE_MATCH_2})
    endif()
    string(LENGTH "${rom}" digits)
    if(digits EQUAL 0 OR digits GREATER 8)
      message(FATAL_ERROR "${context}: ROM is an address of at most eight hexadecimal "
                          "digits, such as 200000 or 0x200000, not \"${arg_ROM}\"")
    endif()
    # S3 takes every address of eight digits.
    set(highest_S1 FFFF)
    set(highest_S2 FFFFFF)
    if(DEFINED highest_${family})
      math(EXPR address "0x${rom}")
      math(EXPR highest "0x${highest_${family}}")
      if(address GREATER highest)
        message(FATAL_ERROR "${context}: ROM ${arg_ROM} is above ${highest_${family}}, the "
                            "highest address of FAMILY ${family}: choose a wider FAMILY")
      endif()
    endif()
    list(APPEND options /ROM=${rom})
  endif()
  if(DEFINED arg_LENGTH)
    if(NOT arg_LENGTH MATCHES "^[0-9]+$" OR arg_LENGTH LESS 8 OR arg_LENGTH GREATER 64)
      message(FATAL_ERROR "${context}: LENGTH is the number of data bytes per record, "
                          "8 to 64, not \"${arg_LENGTH}\"")
    endif()
    math(EXPR length "${arg_LENGTH}")
    list(APPEND options /L${length})
  endif()
  if(arg_TWOS_COMPLEMENT)
    list(APPEND options /C)
  endif()
  # /O always, as a build never answers the overwrite question; --quiet, as
  # a build's log needs no line of a step that succeeded; --strict, as a
  # warning about the command line means the records are not what the call
  # asked for.
  list(APPEND options /O --quiet --strict)
  set(piece_depends "")
  if(elf_input)
    list(APPEND options --elf)
  endif()
  foreach(piece IN LISTS arg_ADD)
    # The address after the last "@": a file name may hold one.
    set(address "")
    if(piece MATCHES "^(.+)@([^@]+)$")
      set(file ${CMAKE_MATCH_1})
      _kestrin_hex_address("${CMAKE_MATCH_2}" address FALSE)
    endif()
    if(address STREQUAL "")
      message(FATAL_ERROR "${context}: ADD is a raw binary and the hexadecimal address of its "
                          "first byte, FILE@ADDRESS (such as settings.bin@80E0000), not "
                          "\"${piece}\"")
    endif()
    _kestrin_file_path("${context}" ADD ${file} path)
    list(APPEND options --add=${path}@${address})
    list(APPEND piece_depends ${path})
  endforeach()
  foreach(piece IN LISTS arg_ADD_ELF)
    # An executable target of the project, or an ELF file.
    if(TARGET ${piece})
      get_target_property(piece_type ${piece} TYPE)
      if(NOT piece_type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "${context}: ADD_ELF ${piece} is no executable (it is "
                            "${piece_type}): give an executable target or an ELF file")
      endif()
      list(APPEND options --add-elf=$<TARGET_FILE:${piece}>)
      list(APPEND piece_depends ${piece})
    else()
      _kestrin_file_path("${context}" ADD_ELF ${piece} path)
      list(APPEND options --add-elf=${path})
      list(APPEND piece_depends ${path})
    endif()
  endforeach()
  foreach(range IN LISTS arg_FILL_RANGE)
    _kestrin_range("${context}" FILL_RANGE "${range}" checked)
    list(APPEND options --fill-range=${checked})
  endforeach()
  if(DEFINED arg_CROP)
    _kestrin_range("${context}" CROP "${arg_CROP}" checked)
    list(APPEND options --crop=${checked})
  endif()
  _kestrin_crc_options("${context}" "${arg_CRC}" crc_options)
  list(APPEND options ${crc_options} ${arg_OPTIONS})

  # The output's path, and its name alone: kestrin runs in the output's
  # directory and is given the name as it is to appear in the S0 record.
  if(NOT DEFINED arg_OUTPUT AND ihex)
    set(arg_OUTPUT ${target}.hex)
  elseif(NOT DEFINED arg_OUTPUT)
    set(arg_OUTPUT ${target}.mot)
  endif()
  if(arg_OUTPUT MATCHES "\\$<")
    message(FATAL_ERROR "${context}: OUTPUT is a path, without generator expressions")
  endif()
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE OUTPUT_VARIABLE output)
  cmake_path(GET output FILENAME output_name)
  cmake_path(GET output PARENT_PATH output_directory)
  # A name beginning with "-" or "/" could be read as an option.
  if(output_name STREQUAL "" OR output_name MATCHES "^[-/]")
    message(FATAL_ERROR "${context}: OUTPUT needs a file name that does not begin with "
                        "\"-\": \"${arg_OUTPUT}\"")
  endif()
  file(MAKE_DIRECTORY ${output_directory})

  # One helper target per output: <target>_srecord, then _2, _3 and so on.
  string(MAKE_C_IDENTIFIER "${target}_srecord" step)
  set(step_name ${step})
  set(index 1)
  while(TARGET ${step_name})
    math(EXPR index "${index} + 1")
    set(step_name ${step}_${index})
  endwhile()
  set(work_directory ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrin)
  file(MAKE_DIRECTORY ${work_directory})

  if(elf_input)
    set(input $<TARGET_FILE:${target}>)
    set(input_depends ${target})
  else()
    _kestrin_file_path("${context}" INPUT ${arg_INPUT} input)
    set(input_depends ${input} ${target})
  endif()

  # The program's arguments, one a line, in a file that changes only with
  # them: the conversion depends on it, so that a change of any argument
  # converts again whatever the build tool notices of command lines. The
  # names come after "--", so that none is read as an option (an absolute
  # path such as /opt/... would be /O).
  set(arguments ${options} -- ${input} ${output_name})
  set(arguments_file ${work_directory}/${step_name}.arguments)
  list(JOIN arguments "\n" arguments_text)
  file(GENERATE OUTPUT ${arguments_file} CONTENT "${arguments_text}\n")

  add_custom_command(
    OUTPUT ${output}
    COMMAND $<TARGET_FILE:kestrin::kestrin> ${arguments}
    WORKING_DIRECTORY ${output_directory}
    DEPENDS ${input_depends} ${piece_depends} ${arguments_file} $<TARGET_FILE:kestrin::kestrin>
    COMMENT "Converting ${target} to ${output_name}"
    VERBATIM)
  add_custom_target(${step_name} ALL DEPENDS ${output})
endfunction()
