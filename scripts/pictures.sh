#!/bin/sh
# pictures.sh: takes the README's pictures from the real program, built
# in build/: the window view's final frame for "Heads" and for "Tails"
# under Xvfb, and the terminal's final screen of the text view under
# tmux, rendered to an image. Writes docs/window-heads.png,
# docs/window-tails.png and docs/terminal.png.
#
# The stand-in library fixes the clock, so the face is known, and holds
# the final frame until it has been captured.
set -eu
cd "$(dirname "$0")/.."
# The stand-in library is built with the tests, which need their packages.
sh scripts/deps.sh test
sh scripts/deps.sh pictures

font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
columns=40
rows=18

if [ -r /dev/fb0 ] && [ -w /dev/fb0 ]; then
	echo "pictures.sh: /dev/fb0 can be opened, so -A would not print text" >&2
	exit 1
fi

cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build --parallel >/dev/null
program=build/tossup
stand_in=$(pwd)/build/tests/stand_in.so

tmp=$(mktemp -d)
xvfb=
socket=tossup-pictures-$$
cleanup()
{
	touch "$tmp/release"
	tmux -L "$socket" kill-server 2>/dev/null || :
	if [ -n "$xvfb" ]; then
		kill "$xvfb" 2>/dev/null || :
		wait "$xvfb" 2>/dev/null || :
	fi
	rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# PNGs without time stamps, so that taking them again changes no byte
# unless the picture changed.
png()
{
	convert "$@" -depth 8 -strip -define png:exclude-chunks=date,time "png:$out"
}

# The first second from 0 on whose toss gives the face $1.
second_for()
{
	t=0
	while [ "$(STANDIN_TIME=$t LD_PRELOAD=$stand_in "$program")" != "$1" ]; do
		t=$((t + 1))
		[ $t -lt 100 ] || { echo "pictures.sh: no second gives $1" >&2; exit 1; }
	done
	echo $t
}

# Waits until the sleep log $1 holds the line $2: the final frame is up.
wait_for_hold()
{
	i=0
	until grep -qx "$2" "$1" 2>/dev/null; do
		i=$((i + 1))
		[ $i -lt 600 ] || { echo "pictures.sh: no final hold in $1" >&2; exit 1; }
		sleep 0.05
	done
}

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x800x24 \
    3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
i=0
until [ -s "$tmp/display" ]; do
	i=$((i + 1))
	[ $i -lt 200 ] || { echo "pictures.sh: Xvfb did not start" >&2; exit 1; }
	sleep 0.05
done
display=:$(cat "$tmp/display")

for face in Heads Tails; do
	log=$tmp/$face.log
	rm -f "$tmp/release"
	DISPLAY=$display STANDIN_TIME=$(second_for $face) LD_PRELOAD=$stand_in \
	    STANDIN_SLEEP_LOG=$log STANDIN_HOLD=$tmp/release "$program" -G &
	pid=$!
	wait_for_hold "$log" "sleep 3"
	window=$(DISPLAY=$display xwininfo -root -children |
	    awk '/ 500x500\+/ { print $1; exit }')
	[ -n "$window" ] || { echo "pictures.sh: no 500x500 window" >&2; exit 1; }
	DISPLAY=$display import -window "$window" "$tmp/window.miff"
	out=docs/window-$(echo $face | tr HT ht).png
	png "$tmp/window.miff"
	touch "$tmp/release"
	wait $pid
	echo "pictures.sh: $out"
done

log=$tmp/text.log
rm -f "$tmp/release"
tmux -L "$socket" -f /dev/null new-session -d -x $columns -y $rows \
    env STANDIN_TIME="$(second_for Heads)" LD_PRELOAD="$stand_in" \
    STANDIN_SLEEP_LOG="$log" STANDIN_HOLD="$tmp/release" "$program" -A
wait_for_hold "$log" "sleep 2"
tmux -L "$socket" capture-pane -p > "$tmp/screen"
touch "$tmp/release"
tmux -L "$socket" kill-server 2>/dev/null || :

# Every space made a no-break space, which the monospace font draws
# just as wide: ImageMagick drops the leading spaces of a text. The
# block is drawn with -annotate onto a canvas the size of the pane,
# measured from one row of cells and the step from one line to two.
nbsp=$(printf '\302\240')
screen=$(sed "s/ /$nbsp/g" "$tmp/screen")
text="-font $font -pointsize 16"
measure()
{
	# shellcheck disable=SC2086
	convert $text "label:$1" -format "$2" info:
}
width=$(measure "$(printf "%${columns}s" | tr ' ' x)" %w)
line=$(measure x %h)
step=$(( $(measure "$(printf 'x\nx')" %h) - line ))
height=$((line + (rows - 1) * step))
out=docs/terminal.png
# shellcheck disable=SC2086
png -size "${width}x$height" xc:'#1d1f21' $text -fill '#d8d8d8' \
    -gravity NorthWest -annotate +0+0 "$screen" \
    -bordercolor '#1d1f21' -border 12
echo "pictures.sh: $out"
