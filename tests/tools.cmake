# tools.cmake: looks for everything the test suite builds with and runs,
# and lists in TOSSUP_TESTS_MISSING the Debian package of each piece that
# is not here (scripts/deps.sh test installs them all), and in
# TOSSUP_TESTS_LEFT_OUT the tests that cannot run on this architecture.

set(TOSSUP_TESTS_MISSING "")
# What the suite leaves out here, and why, one sentence each.
set(TOSSUP_TESTS_LEFT_OUT "")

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

# What this machine's architecture has: tossup_arch, tossup_COLUMN for
# each column of its row of the table, and tossup_kernel_built.
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)

# The real-kernel test boots this architecture's own kernel in its own
# QEMU, as the table names them. With TOSSUP_QEMU_ON_HOST=1 the host's
# QEMU runs that test instead; Debian's s390x kernel has no framebuffer
# that QEMU drives, and Debian 13 has no i386 kernel: none of these needs
# a kernel or a system emulator here. With TOSSUP_KERNEL_TEST=OFF the
# suite leaves the test out and needs nothing of it.
set(tossup_qemu "")
set(tossup_initramfs_tools CPIO:cpio:cpio XZ:xz:xz-utils)
if(NOT TOSSUP_KERNEL_TEST)
  # the test is left out of the suite
  set(tossup_initramfs_tools "")
  set(tossup_kernel_built FALSE)
elseif("$ENV{TOSSUP_QEMU_ON_HOST}" STREQUAL "1")
  # left to the host
  set(tossup_kernel_built FALSE)
elseif(tossup_kernel_built)
  # The emulator and any tool that makes the boot, as program:package.
  set(tossup_qemu QEMU:${tossup_emulator}:${tossup_qemu_package})
  if(tossup_boot_tool)
    list(APPEND tossup_qemu BOOT_TOOL:${tossup_boot_tool}:${tossup_boot_tool_package})
  endif()
endif()

# Tools whose tests are left out, each with a line that says why: those
# whose package Debian does not build for this architecture, as the
# table lists them (valgrind on armel and riscv64), and those that
# TOSSUP_QEMU_USER_CANNOT names, separated by commas. The architecture
# check sets that variable, with TOSSUP_QEMU_USER=1, in the chroots it
# runs under qemu-user, for the programs that the emulator cannot run
# there (the table's qemu_user_cannot); a real machine of the
# architecture runs them all.
string(REPLACE "," ";" tossup_unbuilt "${tossup_unbuilt}")
string(REPLACE "," ";" tossup_cannot "$ENV{TOSSUP_QEMU_USER_CANNOT}")
set(TOSSUP_VALGRIND_TESTS ON)
set(TOSSUP_TRACE_TEST ON)
set(TOSSUP_WINDOW_TESTS ON)
# Each tool comes with its package; lackey is valgrind's, whose tests
# hold it.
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
endif()
set(tossup_xvfb "")
if(TOSSUP_WINDOW_TESTS)
  set(tossup_xvfb XVFB:Xvfb:xvfb)
endif()

# Programs the tests run, each with the package that brings it.
foreach(pair
    ${tossup_xvfb} TMUX:tmux:tmux MAN:man:man-db GROFF:groff:groff-base
    READELF:readelf:binutils ${tossup_qemu} ${tossup_initramfs_tools})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 var)
  list(GET pair 1 program)
  list(GET pair 2 package)
  find_program(TOSSUP_${var} ${program})
  if(NOT TOSSUP_${var})
    list(APPEND TOSSUP_TESTS_MISSING ${package})
  endif()
endforeach()

if(TOSSUP_VALGRIND_TESTS)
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
if(TOSSUP_KERNEL_TEST AND NOT EXISTS /bin/busybox)
  list(APPEND TOSSUP_TESTS_MISSING busybox-static)
endif()
if(tossup_kernel_built)
  # Debian's kernel packages link /vmlinuz to the newest kernel's image
  # (/vmlinux where it is an ELF vmlinux, which SLOF loads as it is on
  # ppc64el, or riscv64's uncompressed image); its modules come with it.
  find_file(TOSSUP_KERNEL_IMAGE NAMES vmlinuz vmlinux PATHS / NO_DEFAULT_PATH)
  set(tossup_kernel_found FALSE)
  if(TOSSUP_KERNEL_IMAGE)
    get_filename_component(image ${TOSSUP_KERNEL_IMAGE} REALPATH)
    string(REGEX REPLACE "^.*/vmlinu[xz]-" "" release "${image}")
    if(EXISTS /lib/modules/${release}/modules.order OR
        EXISTS /usr/lib/modules/${release}/modules.order)
      set(tossup_kernel_found TRUE)
    endif()
  endif()
  if(NOT tossup_kernel_found)
    list(APPEND TOSSUP_TESTS_MISSING ${tossup_kernel_package})
  endif()
endif()

list(REMOVE_DUPLICATES TOSSUP_TESTS_MISSING)
