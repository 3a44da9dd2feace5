# tools.cmake: looks for everything the test suite builds with and runs.
# Each group of tests needs tools of its own, and a group whose tools
# are not all here is left out alone: its TOSSUP_<GROUP> is OFF, and
# TOSSUP_TESTS_LEFT_OUT says why in a sentence that names what is
# missing. Sets TOSSUP_SUITE_MISSING to the Debian packages without
# which no test builds (Google Test and Google Mock), and
# TOSSUP_TESTS_MISSING to every package that the suite lacks here, the
# groups' included: BUILD_TESTING=ON stops on any of them
# (scripts/deps.sh test installs them all).

set(TOSSUP_SUITE_MISSING "")
set(TOSSUP_TESTS_MISSING "")
# What the suite leaves out here, and why, one sentence each.
set(TOSSUP_TESTS_LEFT_OUT "")

# Google Test's CMake package pulls in Google Mock's targets: without
# libgmock-dev it would stop the configuration instead of reporting.
find_path(TOSSUP_GTEST_HEADERS gtest/gtest.h)
find_path(TOSSUP_GMOCK_HEADERS gmock/gmock.h)
if(NOT TOSSUP_GTEST_HEADERS)
  list(APPEND TOSSUP_SUITE_MISSING libgtest-dev)
endif()
if(NOT TOSSUP_GMOCK_HEADERS)
  list(APPEND TOSSUP_SUITE_MISSING libgmock-dev)
endif()
if(TOSSUP_GTEST_HEADERS AND TOSSUP_GMOCK_HEADERS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND TOSSUP_SUITE_MISSING libgtest-dev)
  endif()
endif()
list(APPEND TOSSUP_TESTS_MISSING ${TOSSUP_SUITE_MISSING})

# What this machine's architecture has: tossup_arch, and tossup_NAME for
# what scripts/architectures.sh says of it (its row of the table, what
# the release has, and what its real-kernel boots run).
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)

# The groups of tests that a missing tool can leave out; each is ON
# until a tool of its own is found missing, or the table says that the
# architecture cannot have it.
set(TOSSUP_WINDOW_TESTS ON)
set(TOSSUP_TERMINAL_TEST ON)
set(TOSSUP_MAN_TEST ON)
set(TOSSUP_OBJECTS_TEST ON)
set(TOSSUP_VALGRIND_TESTS ON)
set(TOSSUP_TRACE_TEST ON)
set(TOSSUP_FB_QEMU_TEST ${TOSSUP_KERNEL_TEST})

# Looks for a program as TOSSUP_<VAR>; where it is missing, tossup_no_<VAR>
# says so with the package that brings it, and the package is listed.
macro(tossup_find_program var program package)
  find_program(TOSSUP_${var} ${program})
  if(NOT TOSSUP_${var})
    set(tossup_no_${var} "no ${program} (Debian: ${package})")
    list(APPEND TOSSUP_TESTS_MISSING ${package})
  endif()
endmacro()

# Leaves out GROUP, the tests that TESTS describes, with a line, unless
# every tool named after it was found.
macro(tossup_group_needs group tests)
  set(tossup_why "")
  foreach(tossup_tool ${ARGN})
    if(tossup_no_${tossup_tool})
      list(APPEND tossup_why "${tossup_no_${tossup_tool}}")
    endif()
  endforeach()
  if(tossup_why AND TOSSUP_${group})
    set(TOSSUP_${group} OFF)
    string(REPLACE ";" ", " tossup_why "${tossup_why}")
    list(APPEND TOSSUP_TESTS_LEFT_OUT "${tests}: ${tossup_why}")
  endif()
endmacro()

# Tools whose tests are left out, each with a line that says why: those
# whose package Debian does not build for this architecture, as the
# table lists them (valgrind on armel and riscv64), and those that
# TOSSUP_QEMU_USER_CANNOT names, separated by commas. The architecture
# check sets that variable, with TOSSUP_QEMU_USER=1, in the chroots it
# runs under qemu-user, for the programs that the emulator cannot run
# there (the table's qemu_user_cannot); a real machine of the
# architecture runs them all. Each tool comes with its package; lackey
# is valgrind's, whose tests hold it.
string(REPLACE "," ";" tossup_unbuilt "${tossup_unbuilt}")
string(REPLACE "," ";" tossup_cannot "$ENV{TOSSUP_QEMU_USER_CANNOT}")
foreach(pair "valgrind:valgrind:VALGRIND_TESTS:the valgrind tests"
    "lackey:-:TRACE_TEST:the memory trace test (fb_no_read_back)"
    "Xvfb:xvfb:WINDOW_TESTS:the window tests")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 program)
  list(GET pair 1 package)
  list(GET pair 2 var)
  list(GET pair 3 tests)
  if(package IN_LIST tossup_unbuilt)
    set(TOSSUP_${var} OFF)
    list(APPEND TOSSUP_TESTS_LEFT_OUT
        "${tests}: Debian does not build ${program} for ${tossup_arch}")
  elseif(program IN_LIST tossup_cannot)
    set(TOSSUP_${var} OFF)
    set(note "${program} cannot run under qemu-user for ${tossup_arch}")
    list(APPEND TOSSUP_TESTS_LEFT_OUT "${tests}: ${note} (TOSSUP_QEMU_USER_CANNOT)")
  endif()
endforeach()
# Memcheck does not run under the sanitizers; their build leaves it out.
if(TOSSUP_SANITIZE)
  set(TOSSUP_VALGRIND_TESTS OFF)
  set(TOSSUP_TRACE_TEST OFF)
endif()

if(TOSSUP_WINDOW_TESTS)
  tossup_find_program(XVFB Xvfb xvfb)
  # The window tests draw with the X server's core font "fixed".
  find_file(TOSSUP_FIXED_FONT 6x13.pcf.gz PATHS /usr/share/fonts/X11/misc NO_DEFAULT_PATH)
  if(NOT TOSSUP_FIXED_FONT)
    set(tossup_no_FONT "no core font \"fixed\" (Debian: xfonts-base)")
    list(APPEND TOSSUP_TESTS_MISSING xfonts-base)
  endif()
  tossup_group_needs(WINDOW_TESTS "the window tests" XVFB FONT)
endif()
tossup_find_program(TMUX tmux tmux)
tossup_group_needs(TERMINAL_TEST "the text view in a terminal (text_view_in_terminal)" TMUX)
tossup_find_program(MAN man man-db)
tossup_find_program(GROFF groff groff-base)
tossup_group_needs(MAN_TEST "the manual page's test (man_page)" MAN GROFF)
tossup_find_program(READELF readelf binutils)
tossup_group_needs(OBJECTS_TEST "the object modules' test (delivered_objects)" READELF)
if(TOSSUP_VALGRIND_TESTS)
  tossup_find_program(VALGRIND valgrind valgrind)
  tossup_group_needs(VALGRIND_TESTS "the valgrind tests" VALGRIND)
  if(NOT TOSSUP_VALGRIND_TESTS)
    set(TOSSUP_TRACE_TEST OFF)
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/kernel_tools.cmake)
list(REMOVE_DUPLICATES TOSSUP_TESTS_MISSING)
