# architecture.cmake: this machine's Debian architecture and what it
# has, from the table that the scripts and the tests read too
# (scripts/architectures.tsv), for tools.cmake. Sets tossup_arch, its
# name; tossup_COLUMN for each column of its row, empty where the table
# says "-" (all empty where no row fits, and tossup_arch the processor's
# name); tossup_release, the Debian release; and tossup_kernel_built,
# whether that release builds the architecture's kernel package.

# The row is the one whose predefined macros the compiler has; the
# release is the system's, as os-release names it (a release that is not
# a number, or another system, counts as newer than every one of the
# table).
set(tossup_table ${PROJECT_SOURCE_DIR}/scripts/architectures.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tossup_table})
file(STRINGS ${tossup_table} tossup_rows REGEX "^[^#]")
list(GET tossup_rows 0 tossup_columns)
list(REMOVE_AT tossup_rows 0)
string(REPLACE "\t" ";" tossup_columns "${tossup_columns}")

# Sets tossup_COLUMN for each column of a row, empty where it says "-".
macro(tossup_read_row row)
  string(REPLACE "\t" ";" tossup_fields "${row}")
  foreach(tossup_column IN LISTS tossup_columns)
    list(FIND tossup_columns ${tossup_column} tossup_index)
    list(GET tossup_fields ${tossup_index} tossup_${tossup_column})
    if(tossup_${tossup_column} STREQUAL "-")
      set(tossup_${tossup_column} "")
    endif()
  endforeach()
endmacro()

# Sets the cache variable RESULT to whether the C++ compiler's predefined
# macros meet the preprocessor CONDITION; the tests' CMake asks it too.
include(CheckCXXSourceCompiles)
function(tossup_compiler_meets result condition)
  check_cxx_source_compiles("#if !(${condition})\n#error the condition does not hold\n#endif
int main() { return 0; }" ${result})
endfunction()

set(tossup_row "")
foreach(row IN LISTS tossup_rows)
  tossup_read_row("${row}")
  tossup_compiler_meets(TOSSUP_ARCH_IS_${tossup_arch} "${tossup_predefined}")
  if(TOSSUP_ARCH_IS_${tossup_arch})
    set(tossup_row "${row}")
    break()
  endif()
endforeach()
if(tossup_row)
  tossup_read_row("${tossup_row}")
else()
  foreach(column IN LISTS tossup_columns)
    set(tossup_${column} "")
  endforeach()
  set(tossup_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(tossup_release "")
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.22)
  cmake_host_system_information(RESULT tossup_system QUERY DISTRIB_ID DISTRIB_VERSION_ID)
  list(GET tossup_system 0 tossup_system_id)
  list(GET tossup_system 1 tossup_version)
  if(tossup_system_id STREQUAL "debian" AND tossup_version MATCHES "^[0-9]+$")
    set(tossup_release ${tossup_version})
  endif()
endif()
# Whether Debian builds the architecture's kernel package in this release.
set(tossup_kernel_built FALSE)
if(tossup_kernel_package AND (NOT tossup_kernel_last_release OR
    (tossup_release AND NOT tossup_release GREATER tossup_kernel_last_release)))
  set(tossup_kernel_built TRUE)
endif()
