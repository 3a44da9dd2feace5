#!/bin/sh
# no_read_back_test.sh: the framebuffer view never reads the device's
# memory. A real framebuffer is mostly write-combined or uncached memory,
# where a read costs many times a write. tossup -A runs on a small
# stand-in device under Valgrind's lackey, which lists every load, store
# and modify the program makes; while the device is mapped, none of the
# loads or modifies may touch the mapping, and its stores must (or the
# test would be looking at the wrong addresses).
#
#   no_read_back_test.sh TOSSUP STAND_IN
#
# Three devices: 32 and 16 bits per pixel, and lines of 172 bytes, which
# put the coin's rows and the mapping's end part-way into 16-byte units.
# They run side by side: under emulation each takes many minutes.
# Lackey's own load-linked/store-conditional spins for good on an arm64
# that qemu-user emulates; its fallback, which Valgrind offers for arm64
# and ignores elsewhere, does not.
set -eu

tossup=$1
stand_in=$2
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs tossup -A under lackey on a device of xres yres bpp line_length,
# with the trace and the mapping's range in $dir.
trace_run()
{
	status=0
	STANDIN_FB=ok STANDIN_FB_XRES=$1 STANDIN_FB_YRES=$2 STANDIN_FB_BPP=$3 \
	    STANDIN_FB_LINE=$4 STANDIN_FB_RANGE="$dir/range" STANDIN_TIME=0 \
	    STANDIN_SLEEP_LOG="$dir/sleeps" LD_PRELOAD="$stand_in" \
	    valgrind --tool=lackey --trace-mem=yes --sim-hints=fallback-llsc \
	    --log-file="$dir/trace" \
	    "$tossup" -A </dev/null >"$dir/out" 2>"$dir/err" || status=$?
	[ "$status" -eq 0 ] || { echo "$*: exit status $status" >&2; cat "$dir/err" >&2; exit 1; }
	[ -s "$dir/range" ] || { echo "$*: the device was not mapped" >&2; exit 1; }
}

# Reads the trace in DIR for loads and modifies inside the mapping while
# it was mapped, and fails on any; WHAT names the device in its lines.
read_trace()
{
	# Lackey's lines: " L ADDR,SIZE" (also S and M), addresses in hex;
	# most of its lines are instructions ("I"), which grep drops. An
	# address is read as a number only when its digits, padded to one
	# width, compare near the mapping or equal the mark: under emulation
	# the trace of millions of lines takes minutes otherwise.
	grep -E '^ [LSM] ' "$1/trace" | awk -v range="$(cat "$1/range")" -v what="$2" '
		function hex(s,    i, v) {
			s = tolower(s); sub(/^0x/, "", s); v = 0
			for (i = 1; i <= length(s); i++)
				v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
			return v
		}
		function digits(v,    s) {
			s = ""
			for (; v > 0; v = int(v / 16))
				s = substr("0123456789abcdef", v % 16 + 1, 1) s
			return padded(s)
		}
		function padded(s) {
			s = tolower(s); sub(/^0x/, "", s)
			return substr("0000000000000000", 1, 16 - length(s)) s
		}
		BEGIN {
			split(range, f, /[ =]/)
			begin = hex(f[2]); end = hex(f[4]); mark = hex(f[6])
			# No access is wider than 64 bytes.
			low = digits(begin - 64); high = digits(end); mark_digits = digits(mark)
		}
		{
			after_mark_load = mark_load
			mark_load = 0
			split($2, a, ",")
			key = padded(a[1])
			if ((key < low || key >= high) && key != mark_digits)
				next
			at = hex(a[1])
			# The stand-in loads the mark when the mapping begins and ends.
			# Two loads of it in a row are one instruction that reads the
			# byte as both its operands: the dynamic loader clearing the
			# zero-initialised data of the stand-in before the program starts,
			# on s390x with XC, which Valgrind splits into a load of each
			# operand and a store. That is no mark.
			if ($1 != "S" && at == mark) {
				if (after_mark_load) {
					marks--
					cleared++
				} else {
					marks++
					mark_load = 1
				}
				next
			}
			if (marks == 1 && at < end && at + a[2] > begin) {
				n[$1]++
				if ($1 != "S" && shown++ < 5)
					printf "%s: %s of %d bytes at 0x%s, mapping offset %d\n",
					    what, $1 == "L" ? "load" : "modify", a[2], a[1], at - begin
			}
		}
		# The verdict, one line: what was wrong, or nothing.
		END {
			printf "%s: in the mapping %d loads, %d modifies, %d stores\n",
			    what, n["L"], n["M"], n["S"]
			if (marks != 2)
				printf "%s: the trace shows the mapping begin and end %d times in all, not 2 (and the mark cleared %d times): it cannot tell when the device was mapped\n",
				    what, marks, cleared
			else if (n["L"] + n["M"] > 0)
				printf "%s: the framebuffer view read its device\n", what
			else if (n["S"] == 0)
				printf "%s: the trace shows no store to the mapping: it saw none of the frames\n", what
			exit !(marks == 2 && n["L"] + n["M"] == 0 && n["S"] > 0)
		}
	'
}

# xres yres bpp line_length, in a directory of the check's own
check()
{
	dir=$work/$1-$2-$3-$4
	mkdir "$dir"
	trace_run "$@"
	read_trace "$dir" "$*" || { echo "no_read_back_test.sh: failed ($*)" >&2; exit 1; }
	# The trace is large; what the test needed of it is read.
	rm -f "$dir/trace"
}

pids=
for device in "40 30 32 160" "40 30 16 80" "40 30 32 172"; do
	# shellcheck disable=SC2086 # the device's four numbers
	check $device &
	pids="$pids $!"
done
failed=0
for pid in $pids; do
	wait "$pid" || failed=1
done
[ "$failed" -eq 0 ] || exit 1
echo "no_read_back_test.sh: nothing read the mapping"
