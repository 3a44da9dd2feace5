#!/bin/sh
# package-check.sh: builds the Debian package of tossup from debian/ with
# dpkg-buildpackage, its test suite included, and checks it the way
# Debian would: lintian finds no error, no warning and no tag but one
# stated below; a second build from another path, time zone, locale and
# umask, without the tests, gives the same bytes; the installed binary
# carries Debian's hardening; and autopkgtest's as-installed tests pass.
# The package is installed into this system for that and removed again,
# also when a step fails. Needs root. The tree is built as it is,
# uncommitted changes included; what git ignores (build trees) stays out.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
	echo "package-check.sh: installing the package needs root" >&2
	exit 1
fi
# shellcheck source=scripts/apt.sh
. scripts/apt.sh
if installed tossup; then
	echo "package-check.sh: a tossup package is installed already; not touching it" >&2
	exit 1
fi
sh scripts/deps.sh package
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
	echo "package-check.sh: installing the build dependencies of debian/control" >&2
	apt_get build-dep ./
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tossup-package.XXXXXX")
installed=
cleanup() {
	status=$?
	if [ -n "$installed" ]; then
		dpkg -r tossup >/dev/null || status=1
	fi
	rm -rf "$work"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Copies the tree to DIR: the files git tracks or would track.
copy_tree() {
	mkdir -p "$1"
	git ls-files -z --cached --others --exclude-standard |
		xargs -0 cp --parents --no-dereference -t "$1"
}

# build DIR [NAME=VALUE...]: builds the source package and the binary
# packages in DIR, with these variables in the environment, into DIR's
# parent; the log goes to DIR.log, and its end is shown when the build
# fails.
build() {
	dir=$1
	shift
	if ! (cd "$dir" && env "$@" dpkg-buildpackage -us -uc -j"$(nproc)") >"$dir.log" 2>&1; then
		tail -n 60 "$dir.log"
		echo "package-check.sh: dpkg-buildpackage in $dir ($*) failed (log above)" >&2
		exit 1
	fi
}

arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -S Version)
deb=tossup_${version}_$arch.deb
dbgsym=tossup-dbgsym_${version}_$arch.deb

# The package, source and binaries, with the test suite run at build time.
copy_tree "$work/one/tossup"
(umask 022 && build "$work/one/tossup" TZ=UTC LC_ALL=C)
echo "built $deb and the source package, the test suite passed in the build"
dpkg-deb --field "$work/one/$deb" Package Version Architecture Depends

# No error, no warning, and of the other tags only this one: Debian 13's
# lintian finds the Standards-Version old, but Debian 12's would warn of
# a newer one than it knows.
lintian_allowed='out-of-date-standards-version'
if ! tags=$(lintian --pedantic -I --fail-on error,warning --allow-root \
    "$work/one/tossup_${version}_$arch.changes"); then
	echo "$tags"
	echo "package-check.sh: lintian finds errors or warnings" >&2
	exit 1
fi
if [ -z "$tags" ]; then
	echo "lintian --pedantic -I: no tags"
elif echo "$tags" | grep -v -E "^[IP]: [^:]+: ($lintian_allowed) "; then
	echo "package-check.sh: lintian finds the tags above" >&2
	exit 1
else
	echo "lintian --pedantic -I: only $tags"
fi

# Reproducible: the same bytes from another path, time zone, locale and
# umask, and without the tests (nocheck must not change the package).
two=$work/two/a/longer/path
(umask 077 && copy_tree "$two/tossup-$version" &&
	build "$two/tossup-$version" TZ=XYZ-14 LC_ALL=C.UTF-8 \
	    DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck)
for file in "$deb" "$dbgsym"; do
	if ! cmp "$work/one/$file" "$two/$file"; then
		echo "package-check.sh: $file differs between two builds of the same tree" >&2
		exit 1
	fi
done
echo "reproducible: $deb and $dbgsym are the same from both builds"

installed=yes
dpkg -i "$work/one/$deb" >/dev/null
out=$(/usr/bin/tossup)
case $out in
Heads | Tails) echo "installed /usr/bin/tossup: $out" ;;
*) echo "package-check.sh: installed tossup printed '$out'" >&2; exit 1 ;;
esac
for file in /usr/share/man/man1/tossup.1.gz /usr/share/doc/tossup/copyright \
    /usr/share/bash-completion/completions/tossup; do
	dpkg -S "$file" >/dev/null
done

# PIE, full RELRO with bind-now, a stack protector and fortified calls.
# Control-flow (x86) and branch (arm64) protection too where the program
# can be marked with them: the linker marks a program (the property note
# that hardening-check reads) only when every object in it is marked, the
# C library's start files included, and Debian 12's and 13's are not.
start_files=$(readelf -n "$(gcc -print-file-name=crt1.o)")
unmarked=
echo "$start_files" | grep -q 'x86 feature: IBT, SHSTK' || unmarked=--nocfprotection
if hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
	echo "$start_files" | grep -q 'AArch64 feature: BTI, PAC' ||
		unmarked="$unmarked --nobranchprotection"
fi
# shellcheck disable=SC2086
hardening-check $unmarked /usr/bin/tossup

# The as-installed tests of debian/tests, on this system, from the source
# package just built. Every test must pass; a skipped one fails the check.
if ! autopkgtest --summary-file="$work/autopkgtest.summary" \
    "$work/one/$deb" "$work/one/tossup_$version.dsc" -- null >"$work/autopkgtest.log" 2>&1; then
	tail -n 80 "$work/autopkgtest.log"
	cat "$work/autopkgtest.summary" 2>/dev/null || true
	echo "package-check.sh: autopkgtest failed (log above)" >&2
	exit 1
fi
sed 's/^/autopkgtest: /' "$work/autopkgtest.summary"

installed=
dpkg -r tossup >/dev/null
echo "package-check.sh: $deb passed"
