#!/bin/sh
# overhead.sh: how much longer whole runs of tossup -A take than the
# sleeps they are paced by, with real sleeps: the text view (no
# framebuffer device, 60 x 30 ms + 2 s = 3.8 s) and the framebuffer view
# at 3840x2160, 32 bits per pixel, on the stand-in device of the tests
# (60 x 50 ms + 2 s = 5 s). Each is run RUNS times (default 5) and the
# median is reported, against the limits of 1 % and 2 %. A run at 24
# bits per pixel with the same line length, so the same mapping, which
# clears every frame and draws nothing, shows how
# much of the framebuffer view's overhead is the clearing alone (and the
# first touch of the stand-in's fresh memory). This is a measurement,
# not a test: a busy machine makes it slower.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh test
cmake -S . -B build >/dev/null
cmake --build build --parallel --target tossup stand_in >/dev/null

runs=${RUNS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints the median wall time of the command in microseconds.
median_us()
{
	: >"$tmp/times"
	i=0
	while [ "$i" -lt "$runs" ]; do
		start=$(date +%s%N)
		"$@" >"$tmp/out" 2>"$tmp/err"
		end=$(date +%s%N)
		echo $(((end - start) / 1000)) >>"$tmp/times"
		i=$((i + 1))
	done
	sort -n "$tmp/times" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

# view, sleeps in microseconds, limit in percent, command...
report()
{
	view=$1 sleeps=$2 limit=$3
	shift 3
	took=$(median_us "$@")
	awk -v v="$view" -v t="$took" -v s="$sleeps" -v l="$limit" 'BEGIN {
		o = 100 * (t - s) / s
		printf "%-44s %9.3f s %9.3f s %7.2f %% %5s %%  %s\n", v, s / 1e6, t / 1e6, o, l,
		    o <= l ? "ok" : "OVER"
	}'
}

printf '%-44s %11s %11s %9s %7s\n' "run of tossup -A (median of $runs)" "sleeps" "took" "overhead" "limit"
if [ -e /dev/fb0 ]; then
	echo "overhead.sh: /dev/fb0 exists, the text view would not run; skipped" >&2
else
	report "text view" 3800000 1 build/tossup -A
fi
for bpp in 32 24; do
	what="framebuffer 3840x2160, $bpp bpp"
	[ "$bpp" = 24 ] && what="$what (clears only)"
	report "$what" 5000000 2 \
		env LD_PRELOAD="$PWD/build/tests/stand_in.so" STANDIN_FB=ok \
		STANDIN_FB_XRES=3840 STANDIN_FB_YRES=2160 STANDIN_FB_BPP="$bpp" \
		STANDIN_FB_LINE=15360 \
		build/tossup -A
done
