#!/bin/sh
# text_view_test.sh: tossup -A in a real terminal. The program runs in an
# 80 by 24 tmux pane with the stand-in preloaded (known toss, no sleeps,
# final screen held, no framebuffer even where the machine has one), and
# the pane must show the final screen exactly.
#
# usage: text_view_test.sh TOSSUP STAND_IN
set -eu

tossup=$1
stand_in=$2

tmp=$(mktemp -d /tmp/tossup-text.XXXXXX)
socket="tossup-text-${tmp##*.}"
cleanup() {
	tmux -L "$socket" kill-server 2>/dev/null || true
	rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits up to 30 s for the file to hold the line.
wait_for() {
	i=0
	until grep -qx "$2" "$1" 2>/dev/null; do
		i=$((i + 1))
		if [ "$i" -gt 600 ]; then
			echo "FAIL: no \"$2\" in $1 after 30 s" >&2
			return 1
		fi
		sleep 0.05
	done
}

fail=0

# The final coin at full width, as the pane shows it: tmux drops the
# spaces that end a line.
coin_rows='            #
      ## . . . . ##
    # . . . . . . . #
  #. . . . . . . . . .#
 #. . . . . . . . . . .#
 # . . . . . . . . . . #
# . . . . . . . . . . . #
 # . . . . . . . . . . #
 #. . . . . . . . . . .#
  #. . . . . . . . . .#
    # . . . . . . . #
      ## . . . . ##
            #'

# glibc's generator: srand(2) gives an even first rand(), srand(1) an odd one.
for toss in "2 Heads" "1 Tails"; do
	time=${toss% *}
	face=${toss#* }
	run=$tmp/$face
	mkdir "$run"
	cat >"$run/run" <<EOF
#!/bin/sh
LD_PRELOAD='$stand_in' STANDIN_FB=absent STANDIN_TIME=$time \\
    STANDIN_SLEEP_LOG='$run/sleeps' STANDIN_HOLD='$run/release' \\
    ASAN_OPTIONS=verify_asan_link_order=0 \\
    '$tossup' -A
echo \$? >'$run/status'
EOF
	tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 24 "sh '$run/run'"
	wait_for "$run/sleeps" "sleep 2"
	tmux -L "$socket" capture-pane -p >"$run/screen"

	{
		printf '%s\n' "$coin_rows"
		printf '          [%s]\n\nFinal Result: %s\n' "$face" "$face"
		# the rest of the 24 rows stays blank
		i=0
		while [ "$i" -lt 8 ]; do
			echo
			i=$((i + 1))
		done
	} >"$run/expected"
	if ! cmp -s "$run/expected" "$run/screen"; then
		echo "FAIL: final screen for $face:" >&2
		diff "$run/expected" "$run/screen" >&2 || true
		fail=1
	fi

	: >"$run/release"
	wait_for "$run/status" "0" || fail=1
	i=0
	while [ "$i" -lt 60 ]; do
		echo "usleep 30000"
		i=$((i + 1))
	done >"$run/expected_sleeps"
	echo "sleep 2" >>"$run/expected_sleeps"
	if ! cmp -s "$run/expected_sleeps" "$run/sleeps"; then
		echo "FAIL: sleeps for $face:" >&2
		diff "$run/expected_sleeps" "$run/sleeps" >&2 || true
		fail=1
	fi
done

[ "$fail" -eq 0 ] && echo "text view: final screens for Heads and Tails as expected"
exit "$fail"
