#!/bin/sh
# package-check.sh: builds the Debian package of tossup in build/ with
# CPack, fails on any error lintian finds in it, installs it with dpkg,
# runs the installed program and removes the package again, also when a
# step fails. Needs root, since it installs into the system.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
	echo "package-check.sh: installing the package needs root" >&2
	exit 1
fi
if dpkg-query -W -f='${Status}\n' tossup 2>/dev/null | grep -q ' installed$'; then
	echo "package-check.sh: a tossup package is installed already; not touching it" >&2
	exit 1
fi
sh scripts/deps.sh package

cmake -S . -B build >/dev/null
cmake --build build --parallel >/dev/null
rm -f build/package/tossup_*.deb
(cd build && cpack -G DEB >/dev/null)
set -- build/package/tossup_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
	echo "package-check.sh: cpack made no single package: $*" >&2
	exit 1
fi
deb=$1
dpkg-deb --field "$deb" Package Version Depends

lintian --fail-on error --allow-root "$deb"

trap 'dpkg -r tossup >/dev/null || status=1; exit ${status:-1}' EXIT
trap 'exit 1' INT TERM HUP
dpkg -i "$deb" >/dev/null

out=$(/usr/bin/tossup)
case $out in
Heads | Tails) echo "installed /usr/bin/tossup: $out" ;;
*) echo "package-check.sh: installed tossup printed '$out'" >&2; exit 1 ;;
esac
for file in /usr/share/man/man1/tossup.1.gz /usr/share/doc/tossup/copyright \
    /usr/share/bash-completion/completions/tossup; do
	dpkg -S "$file" >/dev/null
done
status=0
echo "package-check.sh: $deb passed"
