#!/bin/sh
# run.sh: installs what building needs, builds tossup in build/ and runs
# it with the arguments given. Only tossup writes to standard output; the
# installing and building show on standard error.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh build >&2
cmake -S . -B build >&2
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2
exec build/tossup "$@"
