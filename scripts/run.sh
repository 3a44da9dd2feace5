#!/bin/sh
# run.sh: installs what building needs, builds tossup in build/ and runs
# it with the arguments given.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh build
cmake -S . -B build >/dev/null
cmake --build build --parallel >/dev/null
exec build/tossup "$@"
