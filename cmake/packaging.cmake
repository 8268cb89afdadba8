# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Installing and packaging, included by the top CMakeLists.txt.
#
# Linux and other POSIX systems: the program, its manual pages (the English
# one and the Japanese one, UTF-8, under man/ja) gzipped, and under
# share/doc/kestrin the licence in Debian's machine-readable copyright format
# and the changelog made from CHANGELOG.md, and the CMake package under
# share/cmake/kestrin; cpack -G DEB packages them.
# Windows: kestrin.exe, LICENSE, README.md and the pages rendered to HTML,
# side by side, as the zip archive holds them (cpack -G ZIP).
# Every build with git and a checkout: the source_release target.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake)

# The pages carry the project's version in their header line.
set(KESTRIN_MANUAL_PAGES "doc/kestrin.1|man1" "doc/ja/kestrin.1|ja/man1")
set(versioned_pages)
foreach(page IN LISTS KESTRIN_MANUAL_PAGES)
  string(REPLACE "|" ";" page "${page}")
  list(GET page 0 source)
  list(GET page 1 section_directory)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\")kestrin[^\"]*\"" "\\1kestrin ${PROJECT_VERSION}\"" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  set(versioned ${PROJECT_BINARY_DIR}/pages/${section_directory}/kestrin.1)
  kestrin_write_if_changed(${versioned} "${text}")
  list(APPEND versioned_pages "${versioned}|${section_directory}")
endforeach()

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
# Without a maintainer the installed changelog names the project's authors.
set(changelog_maintainer "${KESTRIN_MAINTAINER}")
if(NOT changelog_maintainer)
  set(changelog_maintainer "the kestrin developers")
endif()
kestrin_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/changelog
                         kestrin "${changelog_maintainer}" changelog_version)
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${changelog_version}, "
                      "the project's version ${PROJECT_VERSION}")
endif()

if(WIN32)
  install(TARGETS kestrin RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  # The zip holds the pages as HTML. mandoc writes characters outside ASCII
  # as references; perl turns them back into UTF-8, which the page declares.
  # Only the zip needs them: without them kestrin.exe builds, and installing
  # (as cpack does) fails and says what is missing.
  find_program(KESTRIN_MANDOC mandoc)
  find_program(KESTRIN_PERL perl)
  if(KESTRIN_MANDOC AND KESTRIN_PERL)
    set(html_pages)
    foreach(page IN LISTS versioned_pages)
      string(REPLACE "|" ";" page "${page}")
      list(GET page 0 source)
      list(GET page 1 section_directory)
      if(section_directory STREQUAL "man1")
        set(html ${PROJECT_BINARY_DIR}/kestrin.html)
      else()
        string(REGEX REPLACE "/.*" "" language ${section_directory})
        set(html ${PROJECT_BINARY_DIR}/kestrin.${language}.html)
      endif()
      add_custom_command(
        OUTPUT ${html}
        COMMAND ${KESTRIN_MANDOC} -Thtml ${source} > ${html}.mandoc
        COMMAND ${KESTRIN_PERL} -CSD -pe "s/&#x([0-9A-Fa-f]+)\;/hex(\$1) >= 0x80 ? chr(hex(\$1)) : \$&/ge"
                ${html}.mandoc > ${html}
        DEPENDS ${source}
        VERBATIM)
      list(APPEND html_pages ${html})
    endforeach()
    add_custom_target(kestrin_html_pages ALL DEPENDS ${html_pages})
    install(FILES ${html_pages} DESTINATION .)
  else()
    message(STATUS "mandoc or perl not found: kestrin.exe builds, the zip does not "
                   "(Debian packages mandoc and perl)")
    install(CODE "message(FATAL_ERROR \"The zip holds the manual pages as HTML, which mandoc \"
                                      \"and perl render (Debian packages mandoc and perl): \"
                                      \"install them and configure again\")")
  endif()
else()
  install(TARGETS kestrin EXPORT kestrin_targets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (as cpack makes) also drops the compiler's notes.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_OBJCOPY}]] --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:kestrin>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")

  # The licence in Debian's machine-readable copyright format.
  # The License field names the licence, and its paragraph holds the text
  # after the title and the copyright line, a blank line written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "Copyright [^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kestrin

Files: *
Copyright: 2026 the kestrin developers
License: MIT
 ${licence}")
  kestrin_write_if_changed(${PROJECT_BINARY_DIR}/copyright "${copyright}")
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  find_program(GZIP_PROGRAM gzip)
  set(compressed_files)
  set(documents "${PROJECT_BINARY_DIR}/changelog|${CMAKE_INSTALL_DOCDIR}")
  foreach(page IN LISTS versioned_pages)
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 source)
    list(GET page 1 section_directory)
    list(APPEND documents "${source}|${CMAKE_INSTALL_MANDIR}/${section_directory}")
  endforeach()
  foreach(document IN LISTS documents)
    string(REPLACE "|" ";" document "${document}")
    list(GET document 0 source)
    list(GET document 1 destination)
    if(GZIP_PROGRAM)
      # Compressed as Debian's are; -n keeps the build reproducible.
      file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${source})
      set(compressed ${PROJECT_BINARY_DIR}/compressed/${relative}.gz)
      get_filename_component(compressed_directory ${compressed} DIRECTORY)
      add_custom_command(
        OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_directory}
        COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${compressed}
        DEPENDS ${source}
        VERBATIM)
      list(APPEND compressed_files ${compressed})
      install(FILES ${compressed} DESTINATION ${destination})
    else()
      install(FILES ${source} DESTINATION ${destination})
    endif()
  endforeach()
  if(compressed_files)
    add_custom_target(kestrin_compressed_documents ALL DEPENDS ${compressed_files})
  endif()

  # The CMake package: find_package(kestrin) gives kestrin::kestrin and
  # kestrin_add_srecord. Under share, as nothing in it depends on the
  # machine, so that a cross build (whose library architecture is the
  # target's) finds it too; the version file does not compare pointer sizes
  # for the same reason. In 0.x a new minor version may break, so only the
  # same major and minor version is compatible. The build tree holds the
  # same package, for kestrin_DIR=<build directory>.
  include(CMakePackageConfigHelpers)
  set(package_files
    ${PROJECT_BINARY_DIR}/kestrinConfig.cmake
    ${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
    ${PROJECT_BINARY_DIR}/kestrin_add_srecord.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrinConfig.cmake.in
                 ${PROJECT_BINARY_DIR}/kestrinConfig.cmake @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrin_add_srecord.cmake
                 ${PROJECT_BINARY_DIR}/kestrin_add_srecord.cmake COPYONLY)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
  export(EXPORT kestrin_targets NAMESPACE kestrin:: FILE ${PROJECT_BINARY_DIR}/kestrinTargets.cmake)
  set(package_directory ${CMAKE_INSTALL_DATADIR}/cmake/kestrin)
  install(EXPORT kestrin_targets NAMESPACE kestrin:: FILE kestrinTargets.cmake
          DESTINATION ${package_directory})
  install(FILES ${package_files} DESTINATION ${package_directory})
endif()

# The source release: exactly the files git tracks at HEAD, under
# kestrin-VERSION/, as build/<preset>/kestrin-VERSION.tar.gz.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(source_archive ${PROJECT_BINARY_DIR}/kestrin-${PROJECT_VERSION}.tar.gz)
  add_custom_target(source_release
    COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
            --prefix=kestrin-${PROJECT_VERSION}/ -o ${source_archive} HEAD
    BYPRODUCTS ${source_archive}
    COMMENT "Making kestrin-${PROJECT_VERSION}.tar.gz of the files tracked at HEAD"
    VERBATIM)
endif()

# Packaging: cpack -G DEB makes a Debian package of the installed files,
# cpack -G ZIP on Windows kestrin-VERSION-win64.zip.
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "kestrin developers")
set(CPACK_PACKAGE_CONTACT "${KESTRIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Binary to Motorola S-record converter")
set(CPACK_PACKAGE_DESCRIPTION
    "kestrin converts a raw binary file (a ROM or flash image) into a Motorola\n"
    "S-record file: S1, S2 or S3 records of 1 to 252, 251 or 250 data bytes\n"
    "at a chosen start address, streaming in constant memory. Its messages\n"
    "are English on a terminal in a language other than Japanese, and Japanese\n"
    "otherwise: UTF-8 on a UTF-8 terminal, code page 932 (Shift-JIS) bytes\n"
    "everywhere else. --lang=en or --lang=ja chooses the language, and\n"
    "--quiet silences a run that succeeds.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
endif()
# Read by cpack for every package: a Debian package needs its maintainer.
set(package_config "if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT CPACK_PACKAGE_CONTACT)
  message(FATAL_ERROR \"The Debian package needs its maintainer: configure with \"
                      \"-DKESTRIN_MAINTAINER='Name <address>' and run cpack again\")
endif()
")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's name for the target machine; the dependencies come from the
  # program itself, as dpkg-shlibdeps cannot look at a cross build's libraries.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  string(REGEX MATCH "^[0-9]+" compiler_major ${CMAKE_CXX_COMPILER_VERSION})
  string(APPEND package_config "set(kestrin_binary [[$<TARGET_FILE:kestrin>]])
set(kestrin_readelf [[${CMAKE_READELF}]])
set(kestrin_compiler_major ${compiler_major})
include([[${PROJECT_SOURCE_DIR}/cmake/debian_depends.cmake]])
")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/kestrin_package_config.cmake CONTENT "${package_config}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/kestrin_package_config.cmake)
include(CPack)
