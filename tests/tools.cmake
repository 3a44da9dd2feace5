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

# The real-kernel test boots this architecture's own kernel in its own
# QEMU, as scripts/arch-packages.sh names them for the scripts and
# fb_qemu_test.sh alike. With
# TOSSUP_QEMU_ON_HOST=1 the host's QEMU runs that test instead; Debian's
# s390x kernel has no framebuffer that QEMU drives, and Debian 13 has no
# i386 kernel: none of these needs a kernel or a system emulator here.
# With TOSSUP_KERNEL_TEST=OFF the suite leaves the test out and needs
# nothing of it.
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE tossup_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(tossup_qemu "")
set(tossup_kernel_package "")
set(tossup_initramfs_tools CPIO:cpio:cpio XZ:xz:xz-utils)
if(NOT TOSSUP_KERNEL_TEST)
  # the test is left out of the suite
  set(tossup_initramfs_tools "")
elseif("$ENV{TOSSUP_QEMU_ON_HOST}" STREQUAL "1")
  # left to the host
else()
  # The kernel, its emulator and their packages, as the scripts install them.
  # A tool that makes the boot comes fourth, as program:package.
  execute_process(COMMAND sh -c ". ./arch-packages.sh && arch_packages \"$1\" &&
      echo \"$kernel $qemu $emulator \${boot_tool:+$boot_tool:$boot_tool_package}\""
      sh ${tossup_arch} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/scripts
      OUTPUT_VARIABLE tossup_packages OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(tossup_packages)
  list(LENGTH tossup_packages tossup_count)
  if(tossup_arch STREQUAL "i386")
    # Debian builds no i386 kernel from release 13 on.
    file(STRINGS /etc/debian_version tossup_debian_version LIMIT_COUNT 1)
    if(NOT (tossup_debian_version MATCHES "^([0-9]+)" AND CMAKE_MATCH_1 LESS 13))
      set(tossup_count 0)
    endif()
  endif()
  if(tossup_count GREATER_EQUAL 3)
    list(GET tossup_packages 0 tossup_kernel_package)
    list(GET tossup_packages 1 package)
    list(GET tossup_packages 2 program)
    set(tossup_qemu QEMU:${program}:${package})
    if(tossup_count EQUAL 4)
      list(GET tossup_packages 3 tool)
      list(APPEND tossup_qemu BOOT_TOOL:${tool})
    endif()
  endif()
endif()

# Tools whose tests are left out, each with a line that says why: those
# that Debian does not build for this architecture, as
# scripts/arch-packages.sh lists them (valgrind on armel and riscv64),
# and those that TOSSUP_QEMU_USER_CANNOT names, separated by commas.
# The architecture check sets that variable, with TOSSUP_QEMU_USER=1, in
# the chroots it runs under qemu-user, for the programs that the
# emulator cannot run there (valgrind on mips, Xvfb on mips64el, and
# valgrind's lackey tool, named lackey, on ppc64el); a real machine of
# the architecture runs them all.
execute_process(COMMAND sh -c ". ./arch-packages.sh && unbuilt_tools \"$1\" && echo \"$unbuilt\""
    sh ${tossup_arch} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/scripts
    OUTPUT_VARIABLE tossup_unbuilt OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(tossup_unbuilt)
string(REPLACE "," ";" tossup_cannot "$ENV{TOSSUP_QEMU_USER_CANNOT}")
set(TOSSUP_VALGRIND_TESTS ON)
set(TOSSUP_TRACE_TEST ON)
set(TOSSUP_WINDOW_TESTS ON)
foreach(pair "valgrind:VALGRIND_TESTS:the valgrind tests"
    "lackey:TRACE_TEST:the memory trace test (fb_no_read_back)"
    "Xvfb:WINDOW_TESTS:the window tests")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 program)
  list(GET pair 1 var)
  list(GET pair 2 tests)
  if(program IN_LIST tossup_unbuilt)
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
if(tossup_kernel_package)
  # ppc64el's kernel is an ELF vmlinux, which SLOF loads as it is, and
  # riscv64's an uncompressed image; the others' are a vmlinuz.
  file(GLOB tossup_kernels /boot/vmlinuz-* /boot/vmlinux-*)
  set(tossup_kernel_found FALSE)
  foreach(image ${tossup_kernels})
    string(REGEX REPLACE "^/boot/vmlinu[xz]-" "" release "${image}")
    if(EXISTS /lib/modules/${release}/modules.order OR
        EXISTS /usr/lib/modules/${release}/modules.order)
      set(tossup_kernel_found TRUE)
    endif()
  endforeach()
  if(NOT tossup_kernel_found)
    list(APPEND TOSSUP_TESTS_MISSING ${tossup_kernel_package})
  endif()
endif()

list(REMOVE_DUPLICATES TOSSUP_TESTS_MISSING)
