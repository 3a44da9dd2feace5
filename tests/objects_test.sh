#!/bin/sh
# objects_test.sh: the delivered object modules main.o and gui_animation.o
# each define their one external function and leave everything else to
# the link: main.o the toss and the two views, gui_animation.o Xlib and
# the C library. They are the very objects tossup is linked from, and
# tossup links libX11 and libm. The other two objects tossup is linked
# from, the toss's and the console view's, each define their one
# function too: the console view's private headers add nothing that
# another module could see.
# Usage: objects_test.sh BUILD_DIR TOSSUP MAIN_OBJECT GUI_OBJECT COIN_OBJECT CONSOLE_OBJECT
set -u
build=$1 tossup=$2 main_object=$3 gui_object=$4 coin_object=$5 console_object=$6
status=0

fail()
{
	echo "objects_test: $*" >&2
	status=1
}

# module, the symbols it must define (sorted, one per line): those seen
# outside it, not hidden helpers such as i386's __x86.get_pc_thunk.bx.
# Some machines add a note in brackets after the visibility, such as
# ppc64's "[<localentry>: 8]" or arm64's "[VARIANT_PCS]"; it is dropped
# so that the section and the name stay in their columns.
defines()
{
	got=$(readelf -sW "$1" | sed 's/\[[^]]*\]//g' |
	    awk '$5 != "LOCAL" && $6 == "DEFAULT" && $7 != "UND" && $8 != "" { print $8 }' | sort)
	[ "$got" = "$2" ] || fail "$1 defines [$got], wants [$2]"
}

undefined()
{
	for symbol in $2; do
		nm -u "$1" | awk '{ print $2 }' | grep -qx "$symbol" ||
			fail "$1 leaves $symbol undefined: no"
	done
}

defines "$build/main.o" main
undefined "$build/main.o" "_Z9flip_coinv _Z13run_animationPKc _Z17run_gui_animationPKc"
cmp -s "$build/main.o" "$main_object" || fail "main.o is not the object tossup links"

defines "$build/gui_animation.o" _Z17run_gui_animationPKc
undefined "$build/gui_animation.o" "XOpenDisplay XCreateSimpleWindow XFillArc XDrawArc \
XLoadQueryFont XDrawString XCloseDisplay fwrite getenv usleep sleep"
cmp -s "$build/gui_animation.o" "$gui_object" || fail "gui_animation.o is not the object tossup links"

defines "$coin_object" _Z9flip_coinv
undefined "$coin_object" "srand rand"

defines "$console_object" _Z13run_animationPKc
undefined "$console_object" "close munmap usleep sleep perror"

needed=$(readelf -d "$tossup" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in libX11.so.6 libm.so.6; do
	echo "$needed" | grep -qx "$lib" || fail "tossup does not link $lib"
done

[ "$status" -eq 0 ] && echo "objects_test: main.o, gui_animation.o, the toss's and the console view's objects and tossup's libraries as delivered"
exit "$status"
