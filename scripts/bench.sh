#!/bin/sh
# bench.sh: builds tossup in build/ and, with the X libraries linked from
# their static archives, in build-static-x11/; runs the frame benchmark
# (build/bench/fb_bench, JSON in build/fb_bench.json), then counts the
# instructions a plain toss takes from exec to exit under callgrind, for
# both builds and for a toss program that links only the C library.
# Extra arguments go to fb_bench (e.g. --benchmark_filter=frame).
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh test

cmake -S . -B build >/dev/null
cmake --build build --parallel >/dev/null
cmake -S . -B build-static-x11 -DTOSSUP_STATIC_X11=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-static-x11 --parallel --target tossup >/dev/null

# Interleaved at random and repeated, so that a busy machine weighs on
# every case alike; the table at the end is made from the medians.
build/bench/fb_bench --benchmark_repetitions="${REPETITIONS:-10}" \
	--benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
	--benchmark_report_aggregates_only=true \
	--benchmark_out=build/fb_bench.json --benchmark_out_format=json "$@"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The same toss with nothing but the C library, its face as the tests
# work it out.
cat >"$tmp/toss.c" <<'C'
#include <stdio.h>
#include <time.h>

#include "toss_face.h"

int
main(void)
{
	puts(toss_face(time(NULL)));
	return 0;
}
C
cc -O2 -I tests -o "$tmp/toss" "$tmp/toss.c"

# Instructions of one run, and the share of them in the dynamic linker
# (ld.so: loading, symbol lookup, relocation), from callgrind's counts
# by object.
count()
{
	label=$1
	shift
	valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$@" \
		>/dev/null 2>"$tmp/log"
	total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/log")
	in_ld=$(awk '
		/^c?ob=/ {
			s = $0; sub(/^c?ob=/, "", s)
			id = s; sub(/\).*/, ")", id); rest = s; sub(/^\([0-9]*\) ?/, "", rest)
			if (rest != "") name[id] = rest
			if ($0 ~ /^ob=/) ob = id
			next
		}
		/^calls=/ { skip = 1; next }
		/^[0-9+*-]/ { if (skip) { skip = 0; next } split($0, f, " "); cost[ob] += f[2] }
		END { for (o in cost) if (name[o] ~ /ld-linux/) n += cost[o]; print n + 0 }
	' "$tmp/out")
	libs=$(ldd "$1" | grep -c '=>')
	printf '%-34s %12s %12s %8s\n' "$label" "$total" "$in_ld" "$libs"
}
printf '\n%-34s %12s %12s %8s\n' "plain toss, from exec to exit" "instructions" "in ld.so" "shared"
count "C program linking only libc" "$tmp/toss"
count "tossup" build/tossup
count "tossup, TOSSUP_STATIC_X11=ON" build-static-x11/tossup
