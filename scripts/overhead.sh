#!/bin/sh
# overhead.sh: how much longer whole runs of tossup -A take than the
# sleeps they are paced by, with real sleeps: the text view (no
# framebuffer device, 60 x 30 ms + 2 s = 3.8 s) and the framebuffer view
# at 3840x2160 on the stand-in device of the tests (60 x 50 ms + 2 s =
# 5 s), at 32 bits per pixel and at 24, a depth that is only cleared.
# Beside them a bare loop, with no program around it, clears fresh
# memory of the same size 61 times with the same sleeps: the floor of
# the framebuffer view. Each is run RUNS times (default 5), interleaved,
# and the medians are reported; the 32-bit view should cost no more
# than the bare loop, the text view no more than 1 %. This is a
# measurement, not a test: a busy machine makes it slower.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh test
cmake -S . -B build >/dev/null
cmake --build build --parallel --target tossup stand_in >/dev/null

runs=${RUNS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/clear.c" <<'C'
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int
main(void)
{
	const size_t length = (size_t)3840 * 2160 * 4;
	unsigned char *map = mmap(NULL, length, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (map == MAP_FAILED)
		return 1;
	for (int k = 0; k < 60; k++) {
		memset(map, 0, length);
		usleep(50000);
	}
	memset(map, 0, length);
	usleep(2000000);
	munmap(map, length);
	return 0;
}
C
cc -O2 -o "$tmp/clear" "$tmp/clear.c"

fb()
{
	env LD_PRELOAD="$PWD/build/tests/stand_in.so" STANDIN_FB=ok \
		STANDIN_FB_XRES=3840 STANDIN_FB_YRES=2160 STANDIN_FB_BPP="$1" \
		STANDIN_FB_LINE=15360 build/tossup -A
}
text() { build/tossup -A; }
fb32() { fb 32; }
fb24() { fb 24; }
bare() { "$tmp/clear"; }

cases="fb32 fb24 bare"
if [ -e /dev/fb0 ]; then
	echo "overhead.sh: /dev/fb0 exists, the text view would not run; left out" >&2
else
	cases="text $cases"
fi

# Wall times in microseconds, one file per case, the cases taking turns.
i=0
while [ "$i" -lt "$runs" ]; do
	for c in $cases; do
		start=$(date +%s%N)
		"$c" >"$tmp/out" 2>"$tmp/err"
		end=$(date +%s%N)
		echo $(((end - start) / 1000)) >>"$tmp/$c"
	done
	i=$((i + 1))
done

median() { sort -n "$tmp/$1" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
# case, sleeps in microseconds: the overhead in percent
overhead() { awk -v t="$(median "$1")" -v s="$2" 'BEGIN { printf "%.4f\n", 100 * (t - s) / s }'; }
# case, what it is, sleeps in microseconds: one row of the table
report()
{
	awk -v v="$2" -v t="$(median "$1")" -v s="$3" -v o="$(overhead "$1" "$3")" 'BEGIN {
		printf "%-48s %9.3f s %9.3f s %7.2f %%\n", v, s / 1e6, t / 1e6, o
	}'
}

printf '%-48s %11s %11s %9s\n' "run (median of $runs)" "sleeps" "took" "overhead"
case $cases in text*) report text "tossup -A, text view" 3800000 ;; esac
report fb32 "tossup -A, framebuffer 3840x2160, 32 bpp" 5000000
report fb24 "tossup -A, framebuffer 3840x2160, 24 bpp (clears)" 5000000
report bare "bare loop: 61 clears of 33 MB and the sleeps" 5000000

awk -v fb="$(overhead fb32 5000000)" -v bare="$(overhead bare 5000000)" 'BEGIN {
	printf "framebuffer view over the bare loop: %+.2f points: %s\n", fb - bare,
	    fb <= bare ? "ok" : "OVER"
}'
case $cases in text*)
	awk -v t="$(overhead text 3800000)" 'BEGIN {
		printf "text view: %.2f %% against 1 %%: %s\n", t, t <= 1 ? "ok" : "OVER"
	}' ;;
esac
