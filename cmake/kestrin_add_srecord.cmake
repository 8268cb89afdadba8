# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# kestrin_add_srecord(<target> [OUTPUT <file>] [ROM <hex>] [FAMILY S1|S2|S3]
#                     [LENGTH <n>] [TWOS_COMPLEMENT] [INPUT <binary>]
#                     [OPTIONS <argument>...] [FORMAT SRECORD|IHEX])
#
# Converts the image of <target> into a Motorola S-record file as part of the
# build: an executable target is first turned into a raw binary by the
# toolchain's objcopy (CMAKE_OBJCOPY); with INPUT, that binary is converted
# instead, after <target> is built. The output is rebuilt when its input,
# the options or kestrin change, and removed by the clean target. FORMAT IHEX
# writes Intel HEX from the same image instead (kestrin --ihex). Every
# argument is checked here, so that a wrong one stops the configure step.
# doc/cmake-package.md describes each one.
include_guard(GLOBAL)

function(kestrin_add_srecord target)
  set(context "kestrin_add_srecord(${target})")
  cmake_parse_arguments(PARSE_ARGV 1 arg "TWOS_COMPLEMENT" "OUTPUT;ROM;FAMILY;LENGTH;INPUT;FORMAT"
                        "OPTIONS")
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

  # The options, each as the program reads it; /O always, as a build never
  # answers the overwrite question.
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
  list(APPEND options /O ${arg_OPTIONS})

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

  if(DEFINED arg_INPUT)
    if(arg_INPUT MATCHES "\\$<")
      message(FATAL_ERROR "${context}: INPUT is a path, without generator expressions")
    endif()
    # A relative INPUT is a file of the source directory if one is there,
    # otherwise one that the build makes in the binary directory.
    set(base ${CMAKE_CURRENT_BINARY_DIR})
    if(NOT IS_ABSOLUTE ${arg_INPUT} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${arg_INPUT})
      set(base ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    cmake_path(ABSOLUTE_PATH arg_INPUT BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE binary)
    set(binary_depends ${binary} ${target})
  else()
    if(NOT CMAKE_OBJCOPY)
      message(FATAL_ERROR "${context}: CMAKE_OBJCOPY is not set: enable a language whose "
                          "toolchain has objcopy, set CMAKE_OBJCOPY, or give INPUT")
    endif()
    set(binary ${work_directory}/${step_name}.bin)
    add_custom_command(
      OUTPUT ${binary}
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${binary}
      DEPENDS ${target}
      COMMENT "Extracting the raw image of ${target}"
      VERBATIM)
    set(binary_depends ${binary})
  endif()
  # The input is named relative to the output's directory, and never begins
  # with "/" (which the program scans for options first) or "-".
  file(RELATIVE_PATH input_argument ${output_directory} ${binary})
  if(NOT IS_ABSOLUTE ${input_argument} AND NOT input_argument MATCHES "^\\.\\./")
    set(input_argument ./${input_argument})
  endif()

  # The program's arguments, one a line, in a file that changes only with
  # them: the conversion depends on it, so that a change of any argument
  # converts again whatever the build tool notices of command lines.
  set(arguments ${input_argument} ${output_name} ${options})
  set(arguments_file ${work_directory}/${step_name}.arguments)
  list(JOIN arguments "\n" arguments_text)
  file(GENERATE OUTPUT ${arguments_file} CONTENT "${arguments_text}\n")

  add_custom_command(
    OUTPUT ${output}
    COMMAND $<TARGET_FILE:kestrin::kestrin> ${arguments}
    WORKING_DIRECTORY ${output_directory}
    DEPENDS ${binary_depends} ${arguments_file} $<TARGET_FILE:kestrin::kestrin>
    COMMENT "Converting ${target} to ${output_name}"
    VERBATIM)
  add_custom_target(${step_name} ALL DEPENDS ${output})
endfunction()
