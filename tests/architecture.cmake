# architecture.cmake: this machine's Debian architecture and what it
# has, as scripts/architectures.sh reads it from the table of
# architectures and the architecture's boot file, for tools.cmake. Sets
# tossup_arch, its name; tossup_NAME for each assignment that the script
# prints (the table's columns, listed, released, kernel_built, boot and
# what the boots run), all empty where no row fits, and tossup_arch then
# the processor's name; and tossup_release, the Debian release.

# The row is the one whose predefined macros the compiler has; the
# release is the system's, as os-release names it (a release that is not
# a number, or another system, counts as newer than every one of the
# table). Only the script says what a release has.
set(tossup_table ${PROJECT_SOURCE_DIR}/scripts/architectures.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tossup_table})
file(STRINGS ${tossup_table} tossup_rows REGEX "^[^#]")
list(GET tossup_rows 0 tossup_columns)
list(REMOVE_AT tossup_rows 0)
string(REPLACE "\t" ";" tossup_columns "${tossup_columns}")
list(FIND tossup_columns predefined tossup_predefined_index)

# Sets the cache variable RESULT to whether the C++ compiler's predefined
# macros meet the preprocessor CONDITION; the tests' CMake asks it too.
include(CheckCXXSourceCompiles)
function(tossup_compiler_meets result condition)
  check_cxx_source_compiles("#if !(${condition})\n#error the condition does not hold\n#endif
int main() { return 0; }" ${result})
endfunction()

set(tossup_arch ${CMAKE_SYSTEM_PROCESSOR})
foreach(row IN LISTS tossup_rows)
  string(REPLACE "\t" ";" tossup_fields "${row}")
  list(GET tossup_fields 0 tossup_row_arch)
  list(GET tossup_fields ${tossup_predefined_index} tossup_condition)
  tossup_compiler_meets(TOSSUP_ARCH_IS_${tossup_row_arch} "${tossup_condition}")
  if(TOSSUP_ARCH_IS_${tossup_row_arch})
    set(tossup_arch ${tossup_row_arch})
    break()
  endif()
endforeach()

set(tossup_release "")
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.22)
  cmake_host_system_information(RESULT tossup_system QUERY DISTRIB_ID DISTRIB_VERSION_ID)
  list(GET tossup_system 0 tossup_system_id)
  list(GET tossup_system 1 tossup_version)
  if(tossup_system_id STREQUAL "debian" AND tossup_version MATCHES "^[0-9]+$")
    set(tossup_release ${tossup_version})
  endif()
endif()

# The script's lines are NAME='VALUE', with a quote in VALUE as '\''.
execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/architectures.sh
    ${tossup_arch} ${tossup_release}
    OUTPUT_VARIABLE tossup_assignments RESULT_VARIABLE tossup_status)
if(NOT tossup_status EQUAL 0)
  message(FATAL_ERROR "scripts/architectures.sh ${tossup_arch} ${tossup_release} failed")
endif()
string(REPLACE "\n" ";" tossup_assignments "${tossup_assignments}")
foreach(tossup_line IN LISTS tossup_assignments)
  if(tossup_line MATCHES "^([a-z0-9_]+)='(.*)'$")
    string(REPLACE "'\\''" "'" tossup_value "${CMAKE_MATCH_2}")
    set(tossup_${CMAKE_MATCH_1} "${tossup_value}")
  endif()
endforeach()
if(tossup_boot)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tossup_boot})
endif()
