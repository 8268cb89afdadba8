# SPDX-FileCopyrightText: 2026 the kestrin developers
# SPDX-License-Identifier: MIT

# Read by cpack for a cross build, where dpkg-shlibdeps knows nothing of the
# target's libraries: the Debian package depends on what the built program
# needs, read from its dynamic section. Expects kestrin_binary, kestrin_readelf
# and kestrin_compiler_major.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
execute_process(COMMAND ${kestrin_readelf} --dynamic --version-info ${kestrin_binary}
                OUTPUT_VARIABLE elf RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${kestrin_binary} with ${kestrin_readelf}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${elf}")
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+" glibc_versions "${elf}")
set(glibc 2.0)
foreach(version IN LISTS glibc_versions)
  string(REPLACE "GLIBC_" "" version ${version})
  if(version VERSION_GREATER glibc)
    set(glibc ${version})
  endif()
endforeach()
set(depends "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  if(library MATCHES "^(libc|libm)\\.so\\.6$")
    list(APPEND depends "libc6 (>= ${glibc})")
  elseif(library STREQUAL "libgcc_s.so.1")
    list(APPEND depends "libgcc-s1 (>= 3.0)")
  elseif(library STREQUAL "libstdc++.so.6")
    list(APPEND depends "libstdc++6 (>= ${kestrin_compiler_major})")
  elseif(NOT library MATCHES "^ld-linux")
    message(FATAL_ERROR "no Debian package known for ${library}, which kestrin needs")
  endif()
endforeach()
list(REMOVE_DUPLICATES depends)
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
