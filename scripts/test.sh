#!/bin/sh
# test.sh: installs what testing needs, builds tossup with its tests in
# build/ and runs the whole suite with CTest. With --sanitize the build
# goes to build-sanitize/ under AddressSanitizer and
# UndefinedBehaviorSanitizer instead; with --sanitize-generic to
# build-sanitize-generic/, under both and with the framebuffer's generic
# stores, the plain C++ that the sanitizers see into, where the
# processor's own stores are intrinsics that they do not check.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh test

dir=build
options=
case ${1:-} in
--sanitize)
	dir=build-sanitize
	options="-DTOSSUP_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
	;;
--sanitize-generic)
	dir=build-sanitize-generic
	options="-DTOSSUP_SANITIZE=ON -DTOSSUP_GENERIC_STORES=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
	;;
esac
# shellcheck disable=SC2086
cmake -S . -B "$dir" -DBUILD_TESTING=ON $options >/dev/null
# One compiler a processor, unless CMake's own CMAKE_BUILD_PARALLEL_LEVEL
# asks for fewer, as the checks' chroots do to share the memory.
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)"
