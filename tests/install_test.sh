#!/bin/sh
# install_test.sh: installs the build into a fresh prefix and checks that
# the program, its manual page and its completion land where they
# belong, that the manual page carries the build's version and a date,
# and that the installed program runs.
#   sh install_test.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/tossup share/man/man1/tossup.1 \
    share/bash-completion/completions/tossup; do
	if [ ! -f "$prefix/$file" ]; then
		echo "not installed: $file"
		exit 1
	fi
done
[ -x "$prefix/bin/tossup" ] || { echo "bin/tossup is not executable"; exit 1; }

header=$(sed -n '/^\.TH /p' "$prefix/share/man/man1/tossup.1")
case $header in
".TH TOSSUP 1 "[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]" \"tossup $version\" \"User Commands\"") ;;
*) echo "the manual page's header is '$header'"; exit 1 ;;
esac

out=$(cd / && "$prefix/bin/tossup")
case $out in
Heads | Tails) ;;
*) echo "installed tossup printed '$out'"; exit 1 ;;
esac

found=$(MANPATH="$prefix/share/man" man -w tossup)
if [ "$found" != "$prefix/share/man/man1/tossup.1" ]; then
	echo "man finds '$found' for tossup"
	exit 1
fi
