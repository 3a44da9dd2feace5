#!/bin/sh
# pictures.sh: takes the README's pictures from the real program, built
# in build/, and writes them to docs/:
#   window-heads.png, window-tails.png  the window view's final frame
#       for each face, under Xvfb;
#   terminal.png  the terminal's final screen of the text view, under
#       tmux, drawn in DejaVu Sans Mono;
#   spin-window.gif  the window view's 61 frames: a run held at each of
#       its sleeps in turn while the window is captured;
#   spin-framebuffer.gif  the framebuffer view's 61 frames as the
#       stand-in device records them on a 320x240 screen;
#   framebuffer-32bpp.png, framebuffer-16bpp.png  QEMU's screendumps of
#       the final frame on a real kernel's framebuffer, from the boots of
#       the test fb_qemu (on amd64, bochs DRM at 32 bits, VESA at 16).
# A rerun gives the same bytes unless the program draws otherwise.
#
# The stand-in library fixes the clock, so the face is known, and holds
# a frame until it has been captured.
set -eu
cd "$(dirname "$0")/.."
# The stand-in library is built with the tests, which need their packages.
sh scripts/deps.sh test
sh scripts/deps.sh pictures

font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
columns=40
rows=18
fb_xres=320
fb_yres=240
frames=61	# 60 spin frames and the final one

if [ -r /dev/fb0 ] && [ -w /dev/fb0 ]; then
	echo "pictures.sh: /dev/fb0 can be opened, so -A would not print text" >&2
	exit 1
fi

cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build --parallel --target tossup stand_in toss_clock fb_qemu >/dev/null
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

# gif OUT HOLD FRAME...: an endless loop of the frames, 50 ms each and
# the last one HOLD hundredths of a second.
gif()
{
	out=$1
	hold=$2
	shift 2
	convert "$@" -set delay 5 \( -clone -1 -set delay "$hold" \) -delete -2 \
	    -loop 0 -layers Optimize "gif:$out"
}

# The clock reading whose toss gives the face $1, from tests/toss_face.h.
second_for()
{
	build/tests/toss_clock "$1"
}

# Waits until the sleep log $1 holds $2 sleeps: the program is held at
# its $2-th sleep.
wait_for_sleep()
{
	i=0
	until [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; do
		i=$((i + 1))
		[ $i -lt 600 ] || { echo "pictures.sh: no sleep $2 in $1" >&2; exit 1; }
		sleep 0.05
	done
}

# capture_window FACE HOLD_AT OUT: runs tossup -G, holds it at sleep
# HOLD_AT and captures its window to OUT.
capture_window()
{
	log=$tmp/window.log
	rm -f "$tmp/release" "$log"
	DISPLAY=$display STANDIN_TIME=$(second_for "$1") LD_PRELOAD=$stand_in \
	    STANDIN_SLEEP_LOG=$log STANDIN_HOLD=$tmp/release STANDIN_HOLD_AT=$2 \
	    "$program" -G &
	pid=$!
	wait_for_sleep "$log" "$2"
	window=$(DISPLAY=$display xwininfo -root -children |
	    awk '/ 500x500\+/ { print $1; exit }')
	[ -n "$window" ] || { echo "pictures.sh: no 500x500 window" >&2; exit 1; }
	DISPLAY=$display import -window "$window" "$3"
	touch "$tmp/release"
	wait $pid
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

# The final frame is held at the last sleep.
for face in Heads Tails; do
	capture_window $face $frames "$tmp/window.miff"
	out=docs/window-$(echo $face | tr HT ht).png
	png "$tmp/window.miff"
	echo "pictures.sh: $out"
done

n=1
set --
while [ $n -le $frames ]; do
	capture_window Heads $n "$tmp/window-$n.miff"
	set -- "$@" "$tmp/window-$n.miff"
	n=$((n + 1))
done
out=docs/spin-window.gif
gif "$out" 300 "$@"
echo "pictures.sh: $out"

# The stand-in appends the whole mapping at every sleep.
STANDIN_TIME=$(second_for Heads) LD_PRELOAD=$stand_in STANDIN_SLEEP_LOG=$tmp/fb.log \
    STANDIN_FB=ok STANDIN_FB_XRES=$fb_xres STANDIN_FB_YRES=$fb_yres \
    STANDIN_FB_FRAMES=$tmp/fb.frames "$program" -A
split -b $((fb_xres * fb_yres * 4)) -d -a 2 "$tmp/fb.frames" "$tmp/fb-"
set -- "$tmp"/fb-*
[ $# -eq $frames ] || { echo "pictures.sh: $# framebuffer frames" >&2; exit 1; }
# Each file becomes a raw image of that size: bgra:FILE.
for frame; do
	set -- "$@" "bgra:$frame"
	shift
done
# The pixel's top byte is padding, not alpha.
out=docs/spin-framebuffer.gif
gif "$out" 200 -size ${fb_xres}x$fb_yres -depth 8 "$@" -alpha off
echo "pictures.sh: $out"

log=$tmp/text.log
rm -f "$tmp/release"
tmux -L "$socket" -f /dev/null new-session -d -x $columns -y $rows \
    env STANDIN_TIME="$(second_for Heads)" LD_PRELOAD="$stand_in" \
    STANDIN_SLEEP_LOG="$log" STANDIN_HOLD="$tmp/release" "$program" -A
wait_for_sleep "$log" $frames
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

# The real kernel: the test's two boots, which leave their final
# screendumps here once every check has passed.
mkdir "$tmp/qemu"
status=0
boot_files=$(sh scripts/boot-files.sh --where)
TOSSUP_QEMU_SCREENS=$tmp/qemu sh tests/fb_qemu_test.sh tests/qemu/init "$program" \
    "$stand_in" build/tests/fb_qemu "$boot_files/kernel" "$boot_files/busybox/bin/busybox" \
    >"$tmp/qemu.log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
	cat "$tmp/qemu.log" >&2
	echo "pictures.sh: the framebuffer test did not pass (status $status)" >&2
	exit 1
fi
# Each boot's screendump is named after the boot, as the architecture's
# boot file names it.
eval "$(sh scripts/architectures.sh "$(dpkg --print-architecture)")"
# shellcheck disable=SC1090,SC2154 # the architecture's own file, named by the eval
. "$boot"
# shellcheck disable=SC2154 # set by the boot file
for screen in "$name32:32" "$name16:16"; do
	out=docs/framebuffer-${screen#*:}bpp.png
	png "$tmp/qemu/${screen%:*}.ppm"
	echo "pictures.sh: $out"
done
