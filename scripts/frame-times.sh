#!/bin/sh
# frame-times.sh: the framebuffer frames' speed as the program draws
# them. tossup -A runs in a fresh process under the suite's stand-in
# device (tests/stand_in.c) with the frame timer preloaded ahead of it
# (bench/frame_timer.c), which times each frame from the program's last
# return to its next sleep and, beside it, a streaming fill of the whole
# mapping, both on a mapping out of the caches. Each screen is a mapping
# of exactly its visible area.
#
#   frame-times.sh [TOSSUP [STAND_IN [OTHER_TOSSUP...]]]
#
# Defaults: build/tossup and build/tests/stand_in.so. Further programs
# (e.g. a build of the code before a change) run under the same stand-in,
# taking turns with the first run by run, so that a busy machine weighs
# on each alike. So does the A/A program, bench/fill_frames, whose every
# frame is the timer's own fill: its frames / fills are the measure's
# own spread, against which a program's are judged. Per screen and
# program it prints the medians over the runs, and their lowest and
# highest, of frames / fills: the whole run's 61 frames, the run without
# its first frame, the first frame and the second (each of which pays
# for code and data the process uses for the first time; the first
# frame's page faults are given), the final frame, each run's worst
# frame, and the slowest frame over the runs (per frame number the
# median over the runs, the largest of these).
#
# The stand-in's mapping is fresh anonymous memory, whose first touch
# of each page faults (some 2.5 us a page here, 40 fills' worth in the
# first frame). A framebuffer driver mostly maps the device's memory at
# mmap, so by default (PREFAULT=1) the timer writes the mapping once
# and evicts it before the first frame; PREFAULT=0 leaves the faults in
# the first frame.
#
# Environment: RUNS (15), SCREENS ("1920x1080x16 1920x1080x32
# 3840x2160x16 3840x2160x32"), CPU (the core to pin to; by default the
# idlest over a second), PREFAULT, SLEEP=1 (each frame and each fill
# after the view's 50 ms sleep; a run then takes 6 s), BENCH (the
# directory of frame_timer.so and fill_frames, build/bench). KEEP=DIR
# keeps each run's lines in DIR.
set -eu
cd "$(dirname "$0")/.."

tossup=${1:-build/tossup}
stand_in=${2:-build/tests/stand_in.so}
if [ $# -gt 2 ]; then shift 2; else set --; fi
others="$*"
runs=${RUNS:-15}
screens=${SCREENS:-"1920x1080x16 1920x1080x32 3840x2160x16 3840x2160x32"}
prefault=${PREFAULT:-1}
bench=${BENCH:-build/bench}
timer=$bench/frame_timer.so
fill_frames=$bench/fill_frames
unset FRAME_TIMER_PREFAULT FRAME_TIMER_SLEEP
[ "$prefault" = 1 ] && FRAME_TIMER_PREFAULT=1 && export FRAME_TIMER_PREFAULT
[ "${SLEEP:-0}" = 1 ] && FRAME_TIMER_SLEEP=1 && export FRAME_TIMER_SLEEP

for p in "$tossup" $others "$fill_frames"; do
	[ -x "$p" ] || { echo "frame-times.sh: no program $p" >&2; exit 1; }
done
for f in "$stand_in" "$timer"; do
	[ -f "$f" ] || { echo "frame-times.sh: no library $f" >&2; exit 1; }
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
preload="$(absolute "$timer") $(absolute "$stand_in")"
programs="$tossup $others $fill_frames"

work=${KEEP:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The core whose idle time grew most over a second, from /proc/stat.
idlest_core()
{
	grep '^cpu[0-9]' /proc/stat >"$work/stat0"
	sleep 1
	grep '^cpu[0-9]' /proc/stat >"$work/stat1"
	awk 'NR == FNR { idle[$1] = $5; next }
	     { d = $5 - idle[$1]; if (best == "" || d > most) { best = $1; most = d } }
	     END { sub(/^cpu/, "", best); print best }' "$work/stat0" "$work/stat1"
}
cpu=${CPU:-$(idlest_core)}

# One run: program index, program, screen, run number.
run_once()
{
	geometry=$3
	xres=${geometry%%x*}
	rest=${geometry#*x}
	yres=${rest%%x*}
	bpp=${rest#*x}
	out="$work/p$1-$geometry-$4"
	STANDIN_FB=ok STANDIN_FB_XRES=$xres STANDIN_FB_YRES=$yres STANDIN_FB_BPP=$bpp \
	    STANDIN_TIME=0 FRAME_TIMER_OUT="$out" LD_PRELOAD="$preload" \
	    taskset -c "$cpu" "$2" -A </dev/null >/dev/null
	[ "$(wc -l <"$out")" -eq 61 ] || { echo "frame-times.sh: $2 $geometry: not 61 frames" >&2; exit 1; }
}

echo "pinned to core $cpu; $runs runs per program and screen; mapping faulted in first: $prefault;" \
    "load: $(cut -d' ' -f1-3 /proc/loadavg)"
n=1
while [ "$n" -le "$runs" ]; do
	for geometry in $screens; do
		# The programs take turns at going first: in order, then reversed.
		i=0
		order=""
		for p in $programs; do
			if [ $((n % 2)) -eq 1 ]; then order="$order $i:$p"; else order="$i:$p $order"; fi
			i=$((i + 1))
		done
		for entry in $order; do
			run_once "${entry%%:*}" "${entry#*:}" "$geometry" "$n"
		done
	done
	n=$((n + 1))
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Per run, the ratios; then per program and screen their medians and extremes.
summarise()
{
	for f in "$work/p$1-$2-"*; do
		awk '{ frame[NR] = $1; fill[NR] = $2; faults[NR] = $3 }
		     END {
			for (i = 1; i <= NR; i++) {
				r = frame[i] / fill[i]
				all_f += frame[i]; all_s += fill[i]
				if (i > 1) { rest_f += frame[i]; rest_s += fill[i] }
				if (r > worst) worst = r
			}
			printf "%.4f %.4f %.4f %.4f %.4f %.4f %d\n", all_f / all_s, rest_f / rest_s,
			    frame[1] / fill[1], frame[2] / fill[2], frame[NR] / fill[NR], worst, faults[1]
		     }' "$f"
	done >"$work/ratios"
	for column in 1 2 3 4 5 6 7; do
		sort -g -k"$column","$column" "$work/ratios" | awk -v c="$column" '
			{ v[NR] = $c }
			END {
				m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
				if (c == 7) printf " %5d", m
				else printf " %5.2f %-11s", m, sprintf("(%.2f-%.2f)", v[1], v[NR])
			}'
	done
	# The slowest frame as the runs draw it: per frame number the median
	# of its ratios over the runs, and the largest of those (a single
	# run's worst frame is mostly one interrupt's or one fill's noise).
	for f in "$work/p$1-$2-"*; do
		awk '{ printf "%d %.4f\n", NR, $1 / $2 }' "$f"
	done | sort -k1,1n -k2,2g | awk '
		{ v[$1, ++n[$1]] = $2; if ($1 > last) last = $1 }
		END {
			for (i = 1; i <= last; i++) {
				c = n[i]
				m = c % 2 ? v[i, (c + 1) / 2] : (v[i, c / 2] + v[i, c / 2 + 1]) / 2
				if (m > most) { most = m; at = i }
			}
			printf "  %5.2f (frame %d)", most, at
		}'
	echo
}

# The programs' short names: p0, p1, ..., and A/A for the last.
label()
{
	if [ "$1" -eq "$2" ]; then echo A/A; else echo "p$1"; fi
}

last=-1
for p in $programs; do
	last=$((last + 1))
done
printf '\nframes / fills, medians (lowest-highest) of %s runs\n' "$runs"
i=0
for p in $programs; do
	printf '%-4s %s\n' "$(label "$i" "$last")" "$p"
	i=$((i + 1))
done
printf '%-13s %-4s %-17s %-17s %-17s %-17s %-17s %-17s %-6s %s\n' screen "" run \
    "run from 2nd" first second final worst faults "slowest frame"
for geometry in $screens; do
	shown=$geometry
	i=0
	while [ "$i" -le "$last" ]; do
		printf '%-13s %-4s' "$shown" "$(label "$i" "$last")"
		summarise "$i" "$geometry"
		shown=""
		i=$((i + 1))
	done
done
