#!/bin/sh
# fuzz.sh: builds the framebuffer rasteriser's libFuzzer target with clang
# in build-fuzz/ and fuzzes it for a bounded time (default 60 s, or the
# first argument in seconds), starting from a copy of the checked-in seed
# corpus. Exits non-zero on any finding; the crashing input is left in
# build-fuzz/findings/.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh test

seconds=${1:-60}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DTOSSUP_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target fb_fuzz --parallel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work/"
mkdir -p "$dir/findings"
# A single input that takes seconds is a finding too: the rasteriser's
# loops are clipped to the visible area and the mapping.
"$dir/tests/fuzz/fb_fuzz" -max_total_time="$seconds" -timeout=5 \
    -max_len=128 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$work"
