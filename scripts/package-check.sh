#!/bin/sh
# package-check.sh: builds the Debian package of tossup from debian/ with
# dpkg-buildpackage, its test suite included unless DEB_BUILD_OPTIONS has
# nocheck, and checks it the way Debian would: lintian finds no error, no
# warning and no tag but one stated below; the installed binary carries
# Debian's hardening; and autopkgtest's as-installed tests pass. The
# package is installed into this system for that and removed again, also
# when a step fails. Needs root. The last line, "package: ...", sums up.
#
#   package-check.sh          this machine: the tree as it is, uncommitted
#                             changes included and what git ignores (build
#                             trees) left out, is copied and built there;
#                             then a second build from another path, time
#                             zone, locale and umask, without the tests,
#                             must give the same bytes
#   package-check.sh --here   a chroot of the fresh and architecture
#                             checks (scripts/chroots.sh): this tree, a
#                             clean clone, is built where it is, into its
#                             parent directory, as with the README's steps
#
# The environment reaches the build's test suite and the as-installed
# tests alike: TOSSUP_QEMU_USER and TOSSUP_QEMU_USER_CANNOT, which the
# architecture check sets where it runs a chroot under qemu-user, are
# passed on to autopkgtest, which gives its tests an environment of
# their own.
set -eu
cd "$(dirname "$0")/.."

here=
case ${1:-} in
--here) here=1 ;;
"") ;;
*) echo "usage: $0 [--here]" >&2; exit 2 ;;
esac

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
arch=$(dpkg --print-architecture)
fail() {
	echo "package-check.sh: $arch: $*" >&2
	exit 1
}

sh scripts/deps.sh package
# A build dependency that apt cannot install here (one that Debian does
# not build for this architecture) is named in apt's words, from a
# simulated install, which the quiet install leaves out.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
	if ! plan=$(LC_ALL=C apt-get build-dep -s ./ 2>&1); then
		echo "$plan" >&2
		fail "apt-get build-dep ./ cannot install the build dependencies:" \
		    "$(echo "$plan" | grep -m 1 -e 'not installable' -e 'not going to be installed' -e '^E: ' | sed 's/^ *//')"
	fi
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
# fails, and the failure names the tests that failed in it.
build() {
	dir=$1
	shift
	if ! (cd "$dir" && env "$@" dpkg-buildpackage -us -uc -j"$(nproc)") >"$dir.log" 2>&1; then
		tail -n 60 "$dir.log"
		failed=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' \
		    "$dir.log" | paste -sd ' ' -)
		fail "dpkg-buildpackage in $dir ($*) failed${failed:+, its tests $failed failed} (log above)"
	fi
}

version=$(dpkg-parsechangelog -S Version)
deb=tossup_${version}_$arch.deb
dbgsym=tossup-dbgsym_${version}_$arch.deb
tests="with its test suite"
case " ${DEB_BUILD_OPTIONS:-} " in
*" nocheck "*) tests="without its test suite (nocheck)" ;;
esac

# The package, source and binaries, built in $one, into its parent $out.
if [ -n "$here" ]; then
	one=$(pwd)
else
	one=$work/one/tossup
	copy_tree "$one"
fi
out=$(dirname "$one")
start=$(date +%s)
(umask 022 && build "$one" TZ=UTC LC_ALL=C)
echo "built $deb and the source package $tests in $(($(date +%s) - start)) s"
dpkg-deb --field "$out/$deb" Package Version Architecture Depends

# No error, no warning, and of the other tags only this one: Debian 13's
# lintian finds the Standards-Version old, but Debian 12's would warn of
# a newer one than it knows. Every architecture is held to this list.
lintian_allowed='out-of-date-standards-version'
# The names of the tags in lintian's lines on standard input.
tag_names() {
	sed 's/^[A-Z]: [^:]*: \([^ ]*\).*/\1/' | sort -u | paste -sd ' ' -
}
if ! tags=$(lintian --pedantic -I --fail-on error,warning --allow-root \
    "$out/tossup_${version}_$arch.changes"); then
	echo "$tags"
	fail "lintian finds errors or warnings:" "$(echo "$tags" | grep -E '^[EW]: ' | tag_names)"
fi
if [ -z "$tags" ]; then
	lintian="no tags"
elif new=$(echo "$tags" | grep -v -E "^[IP]: [^:]+: ($lintian_allowed) "); then
	echo "$tags"
	fail "lintian finds tags beyond those allowed:" "$(echo "$new" | tag_names)"
else
	lintian="only $(echo "$tags" | tag_names)"
fi
echo "lintian --pedantic -I: $lintian"

# Reproducible: the same bytes from another path, time zone, locale and
# umask, and without the tests (nocheck must not change the package).
if [ -z "$here" ]; then
	two=$work/two/a/longer/path
	(umask 077 && copy_tree "$two/tossup-$version" &&
		build "$two/tossup-$version" TZ=XYZ-14 LC_ALL=C.UTF-8 \
		    DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck)
	for file in "$deb" "$dbgsym"; do
		cmp "$out/$file" "$two/$file" || fail "$file differs between two builds of the same tree"
	done
	echo "reproducible: $deb and $dbgsym are the same from both builds"
fi

installed=yes
if ! apt_get install "$out/$deb" 2>"$work/install.log"; then
	cat "$work/install.log"
	fail "apt-get install ../$deb failed (log above)"
fi
program=$(/usr/bin/tossup)
case $program in
Heads | Tails) echo "installed /usr/bin/tossup: $program" ;;
*) fail "installed tossup printed '$program'" ;;
esac
for file in /usr/share/man/man1/tossup.1.gz /usr/share/doc/tossup/copyright \
    /usr/share/bash-completion/completions/tossup; do
	dpkg -S "$file" >/dev/null || fail "the package does not hold $file"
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
hardening-check $unmarked /usr/bin/tossup ||
	fail "hardening-check $unmarked finds /usr/bin/tossup without some of Debian's hardening"

# The as-installed tests of debian/tests, on this system, from the source
# package just built. Every test must pass; a skipped one fails the check.
set --
for name in TOSSUP_QEMU_USER TOSSUP_QEMU_USER_CANNOT; do
	eval "value=\${$name:-}"
	[ -z "$value" ] || set -- "$@" --env "$name=$value"
done
start=$(date +%s)
if ! autopkgtest --summary-file="$work/autopkgtest.summary" "$@" \
    "$out/$deb" "$out/tossup_$version.dsc" -- null >"$work/autopkgtest.log" 2>&1; then
	tail -n 80 "$work/autopkgtest.log"
	cat "$work/autopkgtest.summary" 2>/dev/null || true
	fail "autopkgtest failed (log above)"
fi
sed 's/^/autopkgtest: /' "$work/autopkgtest.summary"
summary="$(tr -s ' ' <"$work/autopkgtest.summary" | paste -sd ' ' -) in $(($(date +%s) - start)) s"

installed=
dpkg -r tossup >/dev/null
echo "package: $deb built $tests; lintian: $lintian;" \
    "hardening-check${unmarked:+ $unmarked}: passed; autopkgtest: $summary; removed"
