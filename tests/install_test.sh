#!/bin/sh
# install_test.sh: installs the build into a fresh prefix and checks that
# the program, its manual page and its completion land where they
# belong and that the installed program runs.
#   sh install_test.sh BUILD_DIR
set -eu
build=$1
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
