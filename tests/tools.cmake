# tools.cmake: looks for everything the test suite builds with and runs,
# and lists in TOSSUP_TESTS_MISSING the Debian package of each piece that
# is not here (scripts/deps.sh test installs them all).

set(TOSSUP_TESTS_MISSING "")

# Google Test's CMake package pulls in Google Mock's targets: without
# libgmock-dev it would stop the configuration instead of reporting.
find_path(TOSSUP_GTEST_HEADERS gtest/gtest.h)
find_path(TOSSUP_GMOCK_HEADERS gmock/gmock.h)
if(NOT TOSSUP_GTEST_HEADERS)
  list(APPEND TOSSUP_TESTS_MISSING libgtest-dev)
endif()
if(NOT TOSSUP_GMOCK_HEADERS)
  list(APPEND TOSSUP_TESTS_MISSING libgmock-dev)
endif()
if(TOSSUP_GTEST_HEADERS AND TOSSUP_GMOCK_HEADERS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND TOSSUP_TESTS_MISSING libgtest-dev)
  endif()
endif()

# Programs the tests run, each with the package that brings it.
set(tossup_programs XVFB:Xvfb:xvfb TMUX:tmux:tmux MAN:man:man-db GROFF:groff:groff-base)
if(TOSSUP_KERNEL_TEST)
  list(APPEND tossup_programs
      QEMU:qemu-system-x86_64:qemu-system-x86 CPIO:cpio:cpio XZ:xz:xz-utils)
endif()
foreach(pair ${tossup_programs})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 var)
  list(GET pair 1 program)
  list(GET pair 2 package)
  find_program(TOSSUP_${var} ${program})
  if(NOT TOSSUP_${var})
    list(APPEND TOSSUP_TESTS_MISSING ${package})
  endif()
endforeach()

# Memcheck does not run under the sanitizers; their build leaves it out.
if(NOT TOSSUP_SANITIZE)
  find_program(TOSSUP_VALGRIND valgrind)
  if(NOT TOSSUP_VALGRIND)
    list(APPEND TOSSUP_TESTS_MISSING valgrind)
  endif()
endif()

# The window tests draw with the X server's core font "fixed".
find_file(TOSSUP_FIXED_FONT 6x13.pcf.gz PATHS /usr/share/fonts/X11/misc NO_DEFAULT_PATH)
if(NOT TOSSUP_FIXED_FONT)
  list(APPEND TOSSUP_TESTS_MISSING xfonts-base)
endif()

# The real-kernel test boots busybox and a kernel of Debian's with its
# modules, as fb_qemu_test.sh finds them.
if(TOSSUP_KERNEL_TEST)
  if(NOT EXISTS /bin/busybox)
    list(APPEND TOSSUP_TESTS_MISSING busybox-static)
  endif()
  file(GLOB tossup_kernels /boot/vmlinuz-*)
  set(tossup_kernel_found FALSE)
  foreach(image ${tossup_kernels})
    string(REGEX REPLACE "^/boot/vmlinuz-" "" release "${image}")
    if(EXISTS /lib/modules/${release}/modules.dep)
      set(tossup_kernel_found TRUE)
    endif()
  endforeach()
  if(NOT tossup_kernel_found)
    list(APPEND TOSSUP_TESTS_MISSING linux-image-amd64)
  endif()
endif()

list(REMOVE_DUPLICATES TOSSUP_TESTS_MISSING)
