#!/bin/sh
# test.sh: installs what testing needs, builds tossup with its tests in
# build/ and runs the whole suite with CTest. With --sanitize the build
# goes to build-sanitize/ under AddressSanitizer and
# UndefinedBehaviorSanitizer instead.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh test

dir=build
options=
if [ "${1:-}" = "--sanitize" ]; then
	dir=build-sanitize
	options="-DTOSSUP_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" -DBUILD_TESTING=ON $options >/dev/null
cmake --build "$dir" --parallel
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)"
