# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# The CMake package as a firmware project uses it, run by ctest in script
# mode: cmake -DCASE=<case> -DKESTRIN_BUILD_DIR=<kestrin's build tree>
#   -DEXAMPLE_DIR=<examples/cmake-firmware> -DSCRATCH=<empty directory>
#   -DNINJA=<ninja> -DMAKE=<make> -P cmake_package_test.cmake
# CASE is one of
#   configure_checks  find_package's version check, the arguments of
#                     kestrin_add_srecord and the program arguments they make
#   build_tree        the example against the build tree: its S-records read
#                     back, rebuilt exactly when needed, removed by clean;
#                     with Ninja, which compares command lines, and with
#                     make, which does not
#   input             a binary that the build makes, converted by INPUT
#   pieces            an executable joined with raw binaries by ADD, filled
#                     by FILL_RANGE and cropped by CROP
#   install_prefix    the example against an install under a prefix
#   cross             the example in a cross build whose toolchain file
#                     confines packages to the target's root, and the
#                     README's snippet (README=<README.md>) as it stands
# Each step that fails stops the case with what it printed.
cmake_minimum_required(VERSION 3.25)

foreach(variable CASE KESTRIN_BUILD_DIR EXAMPLE_DIR SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not given")
  endif()
endforeach()
if(NOT NINJA)
  message(FATAL_ERROR "ninja not found: install the Debian package ninja-build")
endif()
if(NOT MAKE)
  message(FATAL_ERROR "make not found: install the Debian package make")
endif()
# The build tool of the projects made here; the build_tree case tries both.
set(generator Ninja)
set(make_program ${NINJA})
foreach(tool srec_cat:srecord srec_cmp:srecord objcopy:binutils)
  string(REPLACE ":" ";" tool ${tool})
  list(GET tool 0 program)
  list(GET tool 1 package)
  find_program(${program}_path ${program})
  if(NOT ${program}_path)
    message(FATAL_ERROR "${program} not found: install the Debian package ${package}")
  endif()
endforeach()

# The completion text as a build log captures it: code page 932 bytes.
string(ASCII 149 207 138 183 143 73 151 185 complete_text)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

# Runs a command; on failure stops with its output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(configure source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${generator}
      -DCMAKE_MAKE_PROGRAM=${make_program} ${ARGN})
endfunction()

function(build directory)
  run(${CMAKE_COMMAND} --build ${directory} ${ARGN})
  set(run_output "${run_output}" PARENT_SCOPE)
endfunction()

# The example's own source, to be changed by the cases.
function(copy_example destination)
  file(COPY ${EXAMPLE_DIR}/ DESTINATION ${destination})
endfunction()

# firmware.mot of the build in `directory` must hold the data and the entry
# address that objcopy's S-records of the firmware hold, in S3 records of at
# most `length` data bytes, the longest that long, and its S0 record the
# output's name as typed, "firmware.mot", in 8.3 layout: 11 characters
# consumed, the "." among them.
function(check_srecord directory length)
  set(expected ${directory}/expected.srec)
  file(REMOVE ${expected})
  run(${objcopy_path} -O srec ${directory}/firmware ${expected})
  execute_process(COMMAND ${srec_cmp_path} ${directory}/firmware.mot -motorola ${expected} -motorola
                  RESULT_VARIABLE different OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(different)
    message(FATAL_ERROR "${directory}/firmware.mot does not hold the data of "
                        "${directory}/firmware that objcopy -O srec gives:\n${out}")
  endif()
  file(STRINGS ${directory}/firmware.mot lines)
  list(GET lines 0 header)
  if(NOT header STREQUAL "S00E00006669726D776172656D6F2098")
    message(FATAL_ERROR "S0 record ${header}, not the one of firmware.mot")
  endif()
  math(EXPR full "${length} + 5")
  set(longest 0)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^S[0357]")
      message(FATAL_ERROR "record ${line} is not of family S3")
    endif()
    if(line MATCHES "^S3(..)")
      math(EXPR count "0x${CMAKE_MATCH_1}")
      if(count GREATER longest)
        set(longest ${count})
      endif()
    endif()
  endforeach()
  if(NOT longest EQUAL full)
    math(EXPR longest "${longest} - 5")
    message(FATAL_ERROR "the longest data record holds ${longest} bytes, not ${length}")
  endif()
endfunction()

# A configure step expected to fail with a message matching `expected`.
function(configure_fails source build expected)
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja
                          -DCMAKE_MAKE_PROGRAM=${NINJA} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(FATAL_ERROR "${source} configured, though it should fail with: ${expected}")
  endif()
  # The message as CMake wraps it, joined into one line.
  string(REGEX REPLACE "\n  " " " joined "${out}")
  if(NOT joined MATCHES "${expected}")
    message(FATAL_ERROR "${source} failed without \"${expected}\":\n${out}")
  endif()
endfunction()

# Installs kestrin's build tree under `prefix`.
function(install_kestrin prefix)
  run(${CMAKE_COMMAND} --install ${KESTRIN_BUILD_DIR} --prefix ${prefix})
endfunction()

if(CASE STREQUAL "configure_checks")
  # A project without languages: an imported executable is the target, so
  # that nothing needs a compiler. A third argument is code to run before
  # find_package.
  set(project ${SCRATCH}/project)
  function(write_project find_version call)
    file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(checks LANGUAGES NONE)
${ARGV2}
find_package(kestrin ${find_version} REQUIRED)
add_executable(firmware IMPORTED)
set_target_properties(firmware PROPERTIES IMPORTED_LOCATION \${CMAKE_CURRENT_BINARY_DIR}/firmware)
add_custom_target(image)
${call}
")
  endfunction()
  set(found -Dkestrin_DIR=${KESTRIN_BUILD_DIR})

  # Versions: in 0.x only the same major and minor version is compatible.
  foreach(version 0.1 0.1.0)
    write_project(${version} "")
    configure(${project} ${SCRATCH}/version ${found})
  endforeach()
  # A program of the build machine serves targets of any pointer size.
  write_project(0.1 "" "set(CMAKE_SIZEOF_VOID_P 4)")
  configure(${project} ${SCRATCH}/version ${found})
  foreach(version 0.0 0.2 1.0 0.1.1)
    write_project(${version} "")
    configure_fails(${project} ${SCRATCH}/version
                    "compatible with requested version \"${version}\"" ${found})
  endforeach()

  # Each bad argument stops the configure step with a message naming it:
  # "call|message" a row.
  set(bad_calls
    "kestrin_add_srecord(firmware FAMILY S4)|FAMILY is S1, S2 or S3, not \"S4\""
    "kestrin_add_srecord(firmware FAMILY s3)|FAMILY is S1, S2 or S3, not \"s3\""
    "kestrin_add_srecord(firmware FAMILY)|FAMILY needs a value"
    "kestrin_add_srecord(firmware ROM 200000)|ROM is the address of a raw binary's first byte. firmware is converted as its ELF file, whose load addresses place the data: leave ROM out, or give a raw binary as INPUT"
    "kestrin_add_srecord(image INPUT image.bin ROM 12G4)|ROM is an address .* not \"12G4\""
    "kestrin_add_srecord(image INPUT image.bin ROM -10)|ROM is an address .* not \"-10\""
    "kestrin_add_srecord(image INPUT image.bin ROM 0x)|ROM is an address .* not \"0x\""
    "kestrin_add_srecord(image INPUT image.bin ROM 100000000)|ROM is an address .* not \"100000000\""
    "kestrin_add_srecord(image INPUT image.bin ROM 10000)|ROM 10000 is above FFFF, the highest address of FAMILY S1"
    "kestrin_add_srecord(image INPUT image.bin ROM 1000000 FAMILY S2)|ROM 1000000 is above FFFFFF, the highest address of FAMILY S2"
    "kestrin_add_srecord(firmware ADD boot.bin)|ADD is a raw binary and the hexadecimal address .* not \"boot.bin\""
    "kestrin_add_srecord(firmware ADD boot.bin@12G4)|ADD is a raw binary .* not \"boot.bin@12G4\""
    "kestrin_add_srecord(firmware ADD @8000)|ADD is a raw binary .* not \"@8000\""
    "kestrin_add_srecord(firmware ADD boot.bin@100000000)|ADD is a raw binary .* not \"boot.bin@100000000\""
    "kestrin_add_srecord(firmware ADD)|ADD needs a value"
    "kestrin_add_srecord(firmware ADD_ELF image)|ADD_ELF image is no executable"
    "kestrin_add_srecord(firmware FILL_RANGE 8000000)|FILL_RANGE is a range START-END .* not \"8000000\""
    "kestrin_add_srecord(firmware FILL_RANGE 8000000-81G0000)|FILL_RANGE is a range START-END .* not \"8000000-81G0000\""
    "kestrin_add_srecord(firmware FILL_RANGE 0-100000001)|FILL_RANGE is a range START-END .* not \"0-100000001\""
    "kestrin_add_srecord(firmware FILL_RANGE 100000000-100000000)|FILL_RANGE is a range START-END .* not \"100000000-100000000\""
    "kestrin_add_srecord(firmware FILL_RANGE 8000-8000)|FILL_RANGE 8000-8000 is empty"
    "kestrin_add_srecord(firmware CROP 9000-8000)|CROP 9000-8000 is empty"
    "kestrin_add_srecord(firmware CROP 8000-)|CROP is a range START-END .* not \"8000-\""
    "kestrin_add_srecord(firmware LENGTH 7)|LENGTH is .* 8 to 64, not \"7\""
    "kestrin_add_srecord(firmware LENGTH 65)|LENGTH is .* 8 to 64, not \"65\""
    "kestrin_add_srecord(firmware LENGTH 0x20)|LENGTH is .* 8 to 64, not \"0x20\""
    "kestrin_add_srecord(firmware OUTPUT -x.mot)|OUTPUT needs a file name that does not begin with \"-\""
    "kestrin_add_srecord(firmware OUTPUT out/)|OUTPUT needs a file name"
    "kestrin_add_srecord(firmware LOAD 200000)|unknown argument: LOAD 200000"
    "kestrin_add_srecord(firmware CRC crc32@0)|CRC is .* not \"crc32@0\""
    "kestrin_add_srecord(firmware CRC crc32-le@100000000)|CRC is .* not \"crc32-le@100000000\""
    "kestrin_add_srecord(firmware CRC crc32-le@0,20-10)|CRC is .* not \"crc32-le@0,20-10\""
    "kestrin_add_srecord(firmware CRC crc32-le@0,0-100000001)|CRC is .* not \"crc32-le@0,0-100000001\""
    "kestrin_add_srecord(firmware CRC)|CRC needs a value"
    "kestrin_add_srecord(no_such_target)|there is no target named no_such_target"
    "kestrin_add_srecord(image)|image is no executable .*: give the binary to convert as INPUT"
    "kestrin_add_srecord(firmware FORMAT HEX)|FORMAT is SRECORD or IHEX, not \"HEX\""
    "kestrin_add_srecord(firmware FORMAT IHEX FAMILY S3)|FAMILY means nothing with FORMAT IHEX"
    "kestrin_add_srecord(firmware FORMAT IHEX TWOS_COMPLEMENT)|TWOS_COMPLEMENT means nothing with FORMAT IHEX"
    "kestrin_add_srecord(firmware FORMAT IHEX LENGTH 256)|LENGTH is .* 1 to 255 with FORMAT IHEX, not \"256\""
    "kestrin_add_srecord(firmware FORMAT IHEX LENGTH 0)|LENGTH is .* 1 to 255 with FORMAT IHEX, not \"0\"")
  foreach(row IN LISTS bad_calls)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 call)
    list(GET row 1 message)
    write_project(0.1 "${call}")
    configure_fails(${project} ${SCRATCH}/arguments "kestrin_add_srecord\\([a-z_]+\\): ${message}"
                    ${found})
  endforeach()

  # The program's arguments for good calls, as the conversion depends on
  # them: "call|arguments" a row, one argument a line. The options first,
  # /O, --quiet and --strict always, an executable as its ELF file, the long
  # options as given after the others, then "--" and the names: the input's
  # whole path, the output's file name alone.
  set(b ${SCRATCH}/arguments)
  set(good_calls
    "kestrin_add_srecord(firmware)|/O\n--quiet\n--strict\n--elf\n--\n${b}/firmware\nfirmware.mot"
    "kestrin_add_srecord(firmware FAMILY S1 OUTPUT out/image.s19)|/O\n--quiet\n--strict\n--elf\n--\n${b}/firmware\nimage.s19"
    "kestrin_add_srecord(image INPUT image.bin FAMILY S2 ROM 0x00ff00 LENGTH 032 TWOS_COMPLEMENT)|/S2\n/ROM=ff00\n/L32\n/C\n/O\n--quiet\n--strict\n--\n${b}/image.bin\nimage.mot"
    "kestrin_add_srecord(image INPUT /opt/fw/image.bin FAMILY S3 ROM 0XFFFFFFFF LENGTH 64 OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/a/b/c.mot)|/S3\n/ROM=FFFFFFFF\n/L64\n/O\n--quiet\n--strict\n--\n/opt/fw/image.bin\nc.mot"
    "kestrin_add_srecord(firmware FAMILY S3 ADD boot.bin@0x08000000 /opt/fw/settings@2.bin@80E0000 ADD_ELF boot.elf firmware FILL_RANGE 08000000-08100000 0-100000000 CROP 0x8000000-0x8100000)|/S3\n/O\n--quiet\n--strict\n--elf\n--add=${b}/boot.bin@8000000\n--add=/opt/fw/settings@2.bin@80E0000\n--add-elf=${b}/boot.elf\n--add-elf=${b}/firmware\n--fill-range=8000000-8100000\n--fill-range=0-100000000\n--crop=8000000-8100000\n--\n${b}/firmware\nfirmware.mot"
    "kestrin_add_srecord(image INPUT image.bin OPTIONS --crlf --header=TEXT \"two words\")|/O\n--quiet\n--strict\n--crlf\n--header=TEXT\ntwo words\n--\n${b}/image.bin\nimage.mot"
    "kestrin_add_srecord(image INPUT image.bin CRC crc32-le@end stm32-be@0x7FFC,0008000-100000000 OPTIONS --verify)|/O\n--quiet\n--strict\n--crc=crc32-le@end\n--crc=stm32-be@0x7FFC,0008000-100000000\n--verify\n--\n${b}/image.bin\nimage.mot"
    "kestrin_add_srecord(image INPUT image.bin FORMAT IHEX ROM 0x08000000 LENGTH 255)|--ihex\n--length=255\n/ROM=8000000\n/O\n--quiet\n--strict\n--\n${b}/image.bin\nimage.hex"
    "kestrin_add_srecord(firmware FORMAT SRECORD LENGTH 16)|/L16\n/O\n--quiet\n--strict\n--elf\n--\n${b}/firmware\nfirmware.mot")
  foreach(row IN LISTS good_calls)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 call)
    list(GET row 1 expected)
    write_project(0.1 "${call}")
    file(REMOVE_RECURSE ${SCRATCH}/arguments)
    configure(${project} ${SCRATCH}/arguments ${found})
    file(GLOB arguments_file ${SCRATCH}/arguments/CMakeFiles/kestrin/*.arguments)
    file(READ ${arguments_file} arguments)
    if(NOT arguments STREQUAL "${expected}\n")
      message(FATAL_ERROR "${call} gives the arguments\n${arguments}instead of\n${expected}")
    endif()
  endforeach()

elseif(CASE STREQUAL "build_tree")
  foreach(generator_row "Ninja|${NINJA}" "Unix Makefiles|${MAKE}")
    string(REPLACE "|" ";" generator_row "${generator_row}")
    list(GET generator_row 0 generator)
    list(GET generator_row 1 make_program)
    string(MAKE_C_IDENTIFIER "${generator}" row)
    set(source ${SCRATCH}/${row}/source)
    set(build ${SCRATCH}/${row}/build)
    copy_example(${source})
    configure(${source} ${build} -Dkestrin_DIR=${KESTRIN_BUILD_DIR})
    build(${build})
    check_srecord(${build} 32)
    # --quiet: kestrin adds nothing to the build's log.
    if(run_output MATCHES "Start=|${complete_text}")
      message(FATAL_ERROR "${generator}: kestrin's lines are in the build log:\n${run_output}")
    endif()

    # Nothing changed: nothing runs.
    build(${build})
    if(run_output MATCHES "Building|Linking|Converting")
      message(FATAL_ERROR "${generator}: a build without changes ran:\n${run_output}")
    endif()

    # A touched source is rebuilt and converted again.
    file(TOUCH ${source}/firmware.cc)
    build(${build})
    if(NOT run_output MATCHES "Converting firmware to firmware.mot")
      message(FATAL_ERROR "${generator}: a touched source was not converted again:\n${run_output}")
    endif()

    # A changed firmware gives the records of the new image.
    file(READ ${build}/firmware.mot before)
    file(READ ${source}/firmware.cc text)
    string(REPLACE "firmware 1.0" "firmware 2.5" text "${text}")
    file(WRITE ${source}/firmware.cc "${text}")
    build(${build})
    file(READ ${build}/firmware.mot after)
    if(after STREQUAL before)
      message(FATAL_ERROR "${generator}: a changed firmware left firmware.mot as it was")
    endif()
    check_srecord(${build} 32)

    # A changed option converts again with it.
    configure(${source} ${build} -DFIRMWARE_LENGTH=16)
    build(${build})
    check_srecord(${build} 16)

    # clean removes the records.
    build(${build} --target clean)
    file(GLOB left ${build}/firmware.mot)
    if(left)
      message(FATAL_ERROR "${generator}: clean left ${left}")
    endif()
  endforeach()

elseif(CASE STREQUAL "input")
  # A custom target copies a blob of the source tree into the binary
  # directory; the relative INPUT names that copy.
  set(source ${SCRATCH}/source)
  set(build ${SCRATCH}/build)
  file(WRITE ${source}/CMakeLists.txt [=[cmake_minimum_required(VERSION 3.25)
project(blob LANGUAGES NONE)
find_package(kestrin 0.1 REQUIRED)
add_custom_command(OUTPUT image.bin
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/blob image.bin
  DEPENDS blob)
add_custom_target(image DEPENDS image.bin)
kestrin_add_srecord(image INPUT image.bin OUTPUT out/IMAGE.MOT ROM 8000 LENGTH 8)
]=])
  foreach(blob "first image" "second, longer image")
    file(WRITE ${source}/blob "${blob}")
    if(NOT EXISTS ${build})
      configure(${source} ${build} -Dkestrin_DIR=${KESTRIN_BUILD_DIR})
    endif()
    build(${build})
    file(REMOVE ${build}/back.bin)
    run(${srec_cat_path} ${build}/out/IMAGE.MOT -motorola -offset -0x8000 -o ${build}/back.bin -binary)
    file(READ ${build}/back.bin back)
    if(NOT back STREQUAL blob)
      message(FATAL_ERROR "IMAGE.MOT holds \"${back}\", not \"${blob}\"")
    endif()
    file(STRINGS ${build}/out/IMAGE.MOT lines LIMIT_COUNT 1)
    if(NOT lines STREQUAL "S00E0000494D4147452020204D4F543E")
      message(FATAL_ERROR "S0 record ${lines}, not the one of IMAGE.MOT")
    endif()
  endforeach()

elseif(CASE STREQUAL "pieces")
  # The example's firmware joined with a bootloader and settings, made as raw
  # binaries by the build, their range filled; and a second output cropped
  # to a part of that range. Both are checked against what srec_cat makes of
  # the same pieces: the filled range, where the firmware has no data, and
  # the crop's range, outside which the second output holds no record.
  set(source ${SCRATCH}/source)
  set(build ${SCRATCH}/build)
  copy_example(${source})
  file(APPEND ${source}/CMakeLists.txt [=[
foreach(piece boot settings)
  add_custom_command(OUTPUT ${piece}.bin
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${piece}.blob ${piece}.bin
    DEPENDS ${piece}.blob)
endforeach()
add_custom_target(pieces DEPENDS boot.bin settings.bin)
kestrin_add_srecord(firmware OUTPUT joined.mot FAMILY S3
                    ADD boot.bin@10000000 settings.bin@10000100
                    FILL_RANGE 10000000-10000200)
kestrin_add_srecord(firmware OUTPUT cropped.mot FAMILY S3
                    ADD boot.bin@10000000 settings.bin@10000100
                    FILL_RANGE 10000000-10000200 CROP 10000080-10000108)
add_dependencies(firmware_srecord_2 pieces)
add_dependencies(firmware_srecord_3 pieces)
]=])
  file(WRITE ${source}/boot.blob "bootloader")
  file(WRITE ${source}/settings.blob "settings: 115200 baud")
  configure(${source} ${build} -Dkestrin_DIR=${KESTRIN_BUILD_DIR})
  build(${build})
  run(${srec_cat_path} "(" ${build}/boot.bin -binary -offset 0x10000000
      ${build}/settings.bin -binary -offset 0x10000100 ")"
      -fill 0xFF 0x10000000 0x10000200 -o ${build}/pieces.srec -motorola)
  foreach(row "joined|10000000|10000200" "cropped|10000080|10000108")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 start)
    list(GET row 2 end)
    foreach(file ${build}/${name}.mot ${build}/pieces.srec)
      file(REMOVE ${file}.bin)
      run(${srec_cat_path} ${file} -motorola -crop 0x${start} 0x${end} -offset -0x${start}
          -o ${file}.bin -binary)
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${build}/${name}.mot.bin
                            ${build}/pieces.srec.bin RESULT_VARIABLE different)
    if(different)
      message(FATAL_ERROR "${name}.mot does not hold the pieces from ${start} to ${end}")
    endif()
  endforeach()
  file(STRINGS ${build}/cropped.mot records REGEX "^S3")
  foreach(record IN LISTS records)
    string(SUBSTRING "${record}" 4 8 address)
    if(address STRLESS "10000080" OR NOT address STRLESS "10000108")
      message(FATAL_ERROR "cropped.mot holds a record outside the crop: ${record}")
    endif()
  endforeach()

elseif(CASE STREQUAL "install_prefix")
  set(prefix ${SCRATCH}/prefix)
  install_kestrin(${prefix})
  set(build ${SCRATCH}/build)
  configure(${EXAMPLE_DIR} ${build} -DCMAKE_PREFIX_PATH=${prefix})
  build(${build})
  check_srecord(${build} 32)
  # The installed package runs the installed program.
  file(STRINGS ${build}/build.ninja commands REGEX "kestrin")
  if(NOT commands MATCHES "${prefix}/bin/kestrin")
    message(FATAL_ERROR "the build does not run ${prefix}/bin/kestrin")
  endif()

elseif(CASE STREQUAL "cross")
  # A cross build with this machine's compiler: the toolchain file names
  # another system, confines packages, libraries and headers to an empty
  # root and runs the target's programs through an emulator that always
  # fails. kestrin, a program of this machine, must be found and run as it
  # is. Once from the build tree by kestrin_DIR (which the root does not
  # change), once from an install under a prefix, which the example finds by
  # NO_CMAKE_FIND_ROOT_PATH.
  set(root ${SCRATCH}/target-root)
  file(MAKE_DIRECTORY ${root})
  set(toolchain ${SCRATCH}/toolchain.cmake)
  file(WRITE ${toolchain} "set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR stand-in)
set(CMAKE_FIND_ROOT_PATH ${root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR [[${CMAKE_COMMAND}]] -E false)
")
  set(prefix ${SCRATCH}/prefix)
  install_kestrin(${prefix})
  foreach(found "kestrin_DIR=${KESTRIN_BUILD_DIR}" "CMAKE_PREFIX_PATH=${prefix}")
    set(build ${SCRATCH}/build)
    file(REMOVE_RECURSE ${build})
    configure(${EXAMPLE_DIR} ${build} -DCMAKE_TOOLCHAIN_FILE=${toolchain} -D${found})
    build(${build})
    check_srecord(${build} 32)
  endforeach()
  # The README's snippet, copied as it stands, with a C source of its name,
  # finds the installed package in the same cross build.
  if(NOT README)
    message(FATAL_ERROR "README is not given")
  endif()
  file(READ ${README} readme)
  if(NOT readme MATCHES "```cmake\n([^`]*)```")
    message(FATAL_ERROR "${README} holds no cmake snippet")
  endif()
  set(snippet_source ${SCRATCH}/readme-snippet)
  file(WRITE ${snippet_source}/CMakeLists.txt "${CMAKE_MATCH_1}")
  file(WRITE ${snippet_source}/main.c "int main(void) { return 0; }\n")
  set(build ${SCRATCH}/readme-build)
  configure(${snippet_source} ${build} -DCMAKE_TOOLCHAIN_FILE=${toolchain}
            -DCMAKE_PREFIX_PATH=${prefix})
  build(${build})
  check_srecord(${build} 32)

else()
  message(FATAL_ERROR "no case ${CASE}")
endif()
