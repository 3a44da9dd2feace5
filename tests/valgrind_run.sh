#!/bin/sh
# valgrind_run.sh: runs one view of tossup under Valgrind's memcheck and
# fails on any invalid access, any leak, any descriptor the program left
# open, or output other than the view's.
#
#   valgrind_run.sh plain|text|fb TOSSUP STAND_IN STD_FDS_ONLY
#
# The stand-in fixes the clock and skips the sleeps; for fb it also plays
# a small 32-bit framebuffer device. The face to expect is the one the
# plain toss shows outside Valgrind at the same clock. Valgrind starts
# through std_fds_only, with no descriptor open but 0, 1 and 2, so that
# what it reports open at exit is the program's own, not the test
# harness's.
set -eu

mode=$1
tossup=$2
stand_in=$3
std_fds_only=$4
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
plain) set -- ;;
text) set -- -A ;;
fb)
	set -- -A
	export STANDIN_FB=ok STANDIN_FB_XRES=40 STANDIN_FB_YRES=30 STANDIN_FB_BPP=32
	export STANDIN_FB_REPORT="$work/report"
	;;
*) echo "usage: $0 plain|text|fb TOSSUP STAND_IN STD_FDS_ONLY" >&2; exit 2 ;;
esac

face=$(STANDIN_TIME=0 LD_PRELOAD="$stand_in" "$tossup")
status=0
STANDIN_TIME=0 STANDIN_SLEEP_LOG="$work/sleeps" LD_PRELOAD="$stand_in" \
    "$std_fds_only" valgrind --error-exitcode=1 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible \
    --track-fds=yes --log-file="$work/valgrind" \
    "$tossup" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?

fail() {
	echo "valgrind_run.sh $mode: $*" >&2
	cat "$work/valgrind" >&2
	exit 1
}

[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/err" ] && fail "standard error: $(cat "$work/err")"
grep -q 'ERROR SUMMARY: 0 errors' "$work/valgrind" || fail "memcheck found errors"

# Every descriptor open at exit must be one the program inherited (0, 1,
# 2 and Valgrind's own log); a descriptor it opened itself is followed by
# the stack that opened it.
leaked=$(awk '
	/Open (file|AF_UNIX socket|AF_INET socket) descriptor/ { fd = $0; next }
	fd != "" { if ($0 !~ /<inherited from parent>/) print fd; fd = "" }
' "$work/valgrind")
[ -z "$leaked" ] || fail "descriptors left open: $leaked"

case $mode in
plain)
	[ "$(cat "$work/out")" = "$face" ] || fail "output: $(cat "$work/out")"
	;;
text)
	tail -n 1 "$work/out" | grep -qx "Final Result: $face" || fail "no final result line"
	[ "$(wc -l <"$work/sleeps")" -eq 61 ] || fail "the animation did not run to its end"
	;;
fb)
	[ -s "$work/out" ] && fail "the framebuffer view wrote to standard output"
	grep -q '^munmap .* match=yes guard=intact' "$work/report" || fail "no clean unmapping"
	grep -q '^end .* unclosed=0 ' "$work/report" || fail "device report: $(tail -n 1 "$work/report")"
	;;
esac
echo "valgrind_run.sh $mode: clean"
