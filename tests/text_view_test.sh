#!/bin/sh
# text_view_test.sh: tossup -A in a real terminal. The program runs in an
# 80 by 24 tmux pane with the stand-in preloaded (known toss, no sleeps,
# final screen held, no framebuffer even where the machine has one), and
# the pane must show the final screen exactly.
#
# usage: text_view_test.sh TOSSUP STAND_IN TOSS_CLOCK
set -eu

tossup=$1
stand_in=$2
toss_clock=$3

tmp=$(mktemp -d /tmp/tossup-text.XXXXXX)
# Each run has a tmux server of its own: a server whose last session has
# just ended may still accept a client and then exit under it.
sockets="tossup-text-${tmp##*.}"
# shellcheck disable=SC2317 # called by the traps
cleanup() {
	for face in Heads Tails; do
		tmux -L "$sockets-$face" kill-server 2>/dev/null || true
	done
	rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Runs the command until it succeeds, for up to 30 s of tries.
retry() {
	i=0
	until "$@"; do
		i=$((i + 1))
		[ "$i" -le 600 ] || return 1
		sleep 0.05
	done
}

# shellcheck disable=SC2317 # called by retry
has_line() {
	grep -qx "$2" "$1" 2>/dev/null
}

# tmux reads the program's output in its own time, so the pane may lag
# behind a program that is already held in its last sleep.
# shellcheck disable=SC2317 # called by retry
pane_shows() {
	tmux -L "$1" capture-pane -p >"$2/screen" && cmp -s "$2/expected" "$2/screen"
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

for face in Heads Tails; do
	time=$("$toss_clock" "$face")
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
	socket=$sockets-$face
	tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 24 "sh '$run/run'"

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
	if ! retry has_line "$run/sleeps" "sleep 2"; then
		echo "FAIL: $face: no \"sleep 2\" in $run/sleeps after 30 s" >&2
		fail=1
	elif ! retry pane_shows "$socket" "$run"; then
		echo "FAIL: final screen for $face:" >&2
		diff "$run/expected" "$run/screen" >&2 || true
		fail=1
	fi

	: >"$run/release"
	if ! retry has_line "$run/status" 0; then
		echo "FAIL: $face: tossup -A did not exit 0 within 30 s" >&2
		fail=1
	fi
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
