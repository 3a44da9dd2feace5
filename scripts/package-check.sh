#!/bin/sh
# package-check.sh: builds the Debian package of tossup from debian/ with
# dpkg-buildpackage, its test suite included unless DEB_BUILD_OPTIONS has
# nocheck, and checks it the way Debian would: lintian finds no error, no
# warning and no tag but one stated below; blhc finds Debian's flags on
# every compiler and linker line of the build log; the installed binary
# carries Debian's hardening; and autopkgtest's as-installed tests pass,
# run as root and (on this machine) as the user nobody, and leave no
# temporary files. The package is installed into this system for that
# and removed again, also when a step fails. Needs root. The last line, "package: ...", sums up.
#
#   package-check.sh          this machine: the tree as it is, uncommitted
#                             changes included and what git ignores (build
#                             trees) left out, is copied and built there;
#                             then a second build from another path, time
#                             zone, locale and umask, without the tests,
#                             must give the same bytes; a cross build for
#                             arm64 (amd64 on an arm64 machine) with
#                             Debian's cross toolchain must give a package
#                             of that architecture that lintian and blhc
#                             pass; and piuparts installs, purges and
#                             upgrades the package in a bare chroot of
#                             this release (its base kept in
#                             /var/cache/tossup-package-check), from a
#                             build of the same tree one version older
#   package-check.sh --here   a chroot of the fresh and architecture
#                             checks (scripts/chroots.sh): this tree, a
#                             clean clone, is built where it is, into its
#                             parent directory, as with the README's steps
#
# The environment reaches the build's test suite and the as-installed
# tests alike: TOSSUP_QEMU_USER and TOSSUP_QEMU_USER_CANNOT, which the
# architecture check sets where it runs a chroot under qemu-user, are
# passed on to autopkgtest, which gives its tests an environment of
# their own. What the checks need (blhc; on this machine piuparts, the
# cross toolchain and the cross build dependencies, for which dpkg is
# given the foreign architecture, which stays) is installed when missing.
set -eu
cd "$(dirname "$0")/.."

here=
# One compiler a processor, or as many as CMAKE_BUILD_PARALLEL_LEVEL
# says, as in the chroots of the checks, which share the memory.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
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

# What the build and the checks need, installed when missing. A build
# dependency that apt cannot install here (one that Debian does not
# build for this architecture) is named in apt's words, from a simulated
# install, which the quiet install leaves out.
install_tools() {
	sh scripts/deps.sh package
	installed blhc || apt_get install blhc
	dpkg-checkbuilddeps >/dev/null 2>&1 && return 0
	if ! plan=$(LC_ALL=C apt-get build-dep -s ./ 2>&1); then
		echo "$plan" >&2
		fail "apt-get build-dep ./ cannot install the build dependencies:" \
		    "$(echo "$plan" | grep -m 1 -e 'not installable' -e 'not going to be installed' -e '^E: ' | sed 's/^ *//')"
	fi
	echo "package-check.sh: installing the build dependencies of debian/control" >&2
	apt_get build-dep ./
}

install_tools
version=$(dpkg-parsechangelog -S Version)
deb=tossup_${version}_$arch.deb
dbgsym=tossup-dbgsym_${version}_$arch.deb
tests="with its test suite"
case " ${DEB_BUILD_OPTIONS:-} " in
*" nocheck "*) tests="without its test suite (nocheck)" ;;
esac
# The architecture of the cross build, on this machine alone.
cross=
if [ -z "$here" ]; then
	cross=arm64
	[ "$arch" != arm64 ] || cross=amd64
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tossup-package.XXXXXX")
installed=
scratches=
cleanup() {
	status=$?
	if [ -n "$installed" ]; then
		dpkg -r tossup >/dev/null || status=1
	fi
	# shellcheck disable=SC2086 # one word a directory
	rm -rf "$work" $scratches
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

# build DIR OPTIONS [NAME=VALUE...]: builds the packages in DIR, with
# dpkg-buildpackage's OPTIONS (words) and these variables in the
# environment, into DIR's parent; the log goes to DIR.log, and its end
# is shown when the build fails, and the failure names the tests that
# failed in it.
build() {
	dir=$1
	options=$2
	shift 2
	# shellcheck disable=SC2086 # one word an option
	if ! (cd "$dir" && env "$@" dpkg-buildpackage -us -uc -j"$jobs" $options) >"$dir.log" 2>&1; then
		tail -n 60 "$dir.log"
		failed=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' \
		    "$dir.log" | paste -sd ' ' -)
		fail "dpkg-buildpackage in $dir ($*) failed${failed:+, its tests $failed failed} (log above)"
	fi
}

# No error, no warning and no other tag, but for one: a lintian older
# than the Standards-Version of debian/control (Debian 12's, which knows
# Policy up to 4.6.2) warns that the version is newer than it knows, and
# is let off that tag only where it knows no such version. Every
# architecture is held to this.
standards=$(sed -n 's/^Standards-Version: *//p' debian/control)
lintian_allowed=
grep -q "\"version\" : \"${standards}[.0]*\"" /usr/share/lintian/data/debian-policy/releases.json ||
    lintian_allowed=newer-standards-version
lintian_said="no tags${lintian_allowed:+ but $lintian_allowed, which this lintian predates}"
# The names of the tags in lintian's lines on standard input.
tag_names() {
	sed 's/^[A-Z]: [^:]*: \([^ ]*\).*/\1/' | sort -u | paste -sd ' ' -
}
# Runs lintian on the .changes $1, and fails on what it finds.
lintian_check() {
	tags=$(lintian --pedantic -I --allow-root ${lintian_allowed:+--suppress-tags "$lintian_allowed"} "$1") ||
	    fail "lintian $1 failed: $tags"
	if [ -n "$tags" ]; then
		echo "$tags"
		fail "lintian finds tags in $(basename "$1"):" "$(echo "$tags" | tag_names)"
	fi
}

# blhc, as Debian's build daemons' logs are read, with bind-now, which
# the package's hardening=+all asks for too. CMake's progress lines
# ("[  7%] Building CXX object ...") come before their compiler lines,
# which blhc looks for only a few lines on: in a parallel build on a
# busy machine the other jobs' lines come between, and blhc takes the
# build for a silent one. So blhc passes over them, and each object
# that they name must have its compiler line ("-o OBJECT") in the log.
blhc_check() {
	blhc --bindnow --ignore-line '\s*\[[ 0-9]+%\] Building (C|CXX) object .*' "$1" ||
	    fail "blhc finds lines of $1 without Debian's build flags (above)"
	silent=$(sed -n 's|^ *\[[ 0-9]*%\] Building C[X]* object .*\(CMakeFiles/\)|\1|p' "$1" |
	    while read -r object; do
		grep -q -F -e "-o $object " "$1" || echo "$object"
	done | head -n 5 | paste -sd ' ' -)
	[ -z "$silent" ] || fail "$1 shows no compiler line for $silent"
}

# The package, source and binaries, built in DIR into its parent, and
# held to lintian and blhc.
build_package() {
	start=$(date +%s)
	(umask 022 && build "$1" "" TZ=UTC LC_ALL=C)
	echo "built $deb and the source package $tests in $(($(date +%s) - start)) s"
	dpkg-deb --field "$out/$deb" Package Version Architecture Depends
	lintian_check "$out/tossup_${version}_$arch.changes"
	echo "lintian --pedantic -I: $lintian_said"
	blhc_check "$1.log"
	echo "blhc --bindnow: the build log has Debian's flags on every line"
}

# Reproducible: the same bytes from another path, time zone, locale and
# umask, and without the tests (nocheck must not change the package).
check_reproducible() {
	two=$work/two/a/longer/path
	(umask 077 && copy_tree "$two/tossup-$version" &&
		build "$two/tossup-$version" "" TZ=XYZ-14 LC_ALL=C.UTF-8 \
		    DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck)
	for file in "$deb" "$dbgsym"; do
		cmp "$out/$file" "$two/$file" || fail "$file differs between two builds of the same tree"
	done
	echo "reproducible: $deb and $dbgsym are the same from both builds"
}

# A cross build for $cross with Debian's cross toolchain, with the cross
# profile but not nocheck: debian/rules leaves the suite out itself,
# with a line. The program must be one of that machine's.
check_cross() {
	machine=AArch64
	[ "$cross" = arm64 ] || machine="Advanced Micro Devices X86-64"
	if ! dpkg --print-foreign-architectures | grep -qx "$cross"; then
		dpkg --add-architecture "$cross"
		apt_update
	fi
	installed "crossbuild-essential-$cross" || apt_get install "crossbuild-essential-$cross"
	three=$work/three/tossup
	copy_tree "$three"
	if ! (cd "$three" && dpkg-checkbuilddeps -a "$cross" -Pcross 2>/dev/null); then
		(cd "$three" && apt_get build-dep -a "$cross" -Pcross ./)
	fi
	start=$(date +%s)
	build "$three" "-a $cross -Pcross -b" TZ=UTC LC_ALL=C
	cross_deb=$work/three/tossup_${version}_$cross.deb
	grep -q "^debian/rules: a cross build for $cross on $arch leaves the test suite out" "$three.log" ||
	    fail "the cross build for $cross does not say that it left the suite out"
	[ "$(dpkg-deb --field "$cross_deb" Architecture)" = "$cross" ] ||
	    fail "the cross build's $cross_deb is not for $cross"
	dpkg-deb -x "$cross_deb" "$work/three/unpacked"
	LC_ALL=C readelf -h "$work/three/unpacked/usr/bin/tossup" | grep -q "Machine: *$machine\$" ||
	    fail "the cross build's /usr/bin/tossup is not an $machine program"
	lintian_check "$work/three/tossup_${version}_$cross.changes"
	blhc_check "$three.log"
	echo "cross build for $cross in $(($(date +%s) - start)) s: an $machine program; lintian: $lintian_said; blhc passed"
}

# The same tree one version older, built into a repository of its own
# in DIR, for piuparts to upgrade from.
build_previous() {
	previous=$work/previous/tossup
	copy_tree "$previous"
	sed -i "1s/^tossup ($version)/tossup ($version~previous)/" "$previous/debian/changelog"
	build "$previous" -b DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck
	mkdir "$1"
	mv "$work/previous/tossup_${version}~previous_$arch.deb" "$1"
	(cd "$1" && dpkg-scanpackages . >Packages 2>/dev/null)
}

# piuparts' options for the bare chroot's base of release $1: made once
# and kept for a month, as the mirror moves on.
piuparts_base() {
	base_dir=/var/cache/tossup-package-check
	base=$base_dir/$1-$arch-piuparts.tgz
	mkdir -p "$base_dir"
	find "$base_dir" -name "$(basename "$base")" -mtime +30 -delete
	if [ -f "$base" ]; then
		echo "-b $base"
	else
		echo "-s $base"
	fi
}

# Install, purge and upgrade as Debian tries them, in a bare chroot of
# this release: piuparts installs the package and purges it, then
# installs the version before, upgrades it to this one and purges it; a
# purge that leaves a file behind fails it.
check_piuparts() {
	installed piuparts || apt_get install piuparts
	release=$(. /etc/os-release && echo "$VERSION_CODENAME")
	# The mirror that this machine's apt takes the release from.
	# shellcheck disable=SC2016 # apt's own fields, not the shell's
	mirror=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Identifier: Packages' |
	    awk -v r="$release" '$1 == r { print $2; exit }')
	[ -n "$mirror" ] || fail "no Debian mirror for $release in this machine's apt sources"
	start=$(date +%s)
	repo=$work/previous/repo
	build_previous "$repo"
	# shellcheck disable=SC2046 # an option and its path, without spaces
	if ! piuparts $(piuparts_base "$release") -d "$release" -m "$mirror" -t "$work" --bindmount="$repo" \
	    --extra-repo="deb [trusted=yes] file://$repo ./" "$out/$deb" >"$work/piuparts.log" 2>&1; then
		grep -E -B 5 -A 20 'ERROR|FAIL' "$work/piuparts.log" | tail -n 60
		fail "piuparts failed (log above)"
	fi
	if ! grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts.log" ||
	    ! grep -q "Candidate: $version~previous" "$work/piuparts.log"; then
		fail "piuparts did not upgrade from the version before, $version~previous"
	fi
	echo "piuparts: installed, purged and upgraded from $version~previous, nothing left, in $(($(date +%s) - start)) s"
}

# The package installed into this system, which the cleanup removes
# again, and what it holds.
install_package() {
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
}

# hardening-check's options for the protections that the program cannot
# carry here. Control-flow (x86) and branch (arm64) protection are
# checked where the program can be marked with them: the linker marks a
# program (the property note that hardening-check reads) only when every
# object in it is marked, the C library's start files included, and
# Debian 12's and 13's are not.
unmarked_protections() {
	start_files=$(readelf -n "$(gcc -print-file-name=crt1.o)")
	unmarked=
	echo "$start_files" | grep -q 'x86 feature: IBT, SHSTK' || unmarked=--nocfprotection
	if hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
		echo "$start_files" | grep -q 'AArch64 feature: BTI, PAC' ||
			unmarked="$unmarked --nobranchprotection"
	fi
	echo "$unmarked"
}

# autopkgtest_run NAME [OPTION...]: one run of the as-installed tests of
# debian/tests, from the source package just built; its summary goes to
# $work/NAME.summary. Every test must pass; a skipped one fails the
# check. Their temporary files go to a directory of their own, which
# must be empty after the run.
autopkgtest_run() {
	run=$1
	shift
	# Beside $work, which only root may enter.
	scratch=$(mktemp -d "${TMPDIR:-/tmp}/tossup-autopkgtest.XXXXXX")
	scratches="$scratches $scratch"
	chmod 1777 "$scratch"
	if ! autopkgtest --summary-file="$work/$run.summary" --env "TMPDIR=$scratch" "$@" \
	    "$out/$deb" "$out/tossup_$version.dsc" -- null >"$work/$run.log" 2>&1; then
		tail -n 80 "$work/$run.log"
		cat "$work/$run.summary" 2>/dev/null || true
		fail "autopkgtest ($run) failed (log above)"
	fi
	left=$(cd "$scratch" && find . -mindepth 1 -maxdepth 1 | head -n 5 | paste -sd ' ' -)
	[ -z "$left" ] || fail "autopkgtest ($run) left temporary files behind in \$TMPDIR: $left"
	sed "s/^/autopkgtest ($run): /" "$work/$run.summary"
}

# The as-installed tests on this system, as root and, on this machine
# (not --here, where the emulated chroots would take twice as long), as
# the user nobody, as Debian's CI may run them. A busy machine may take
# longer than autopkgtest's 100 s for its short steps, such as apt's
# simulations.
autopkgtests() {
	set -- --timeout-short=600
	for name in TOSSUP_QEMU_USER TOSSUP_QEMU_USER_CANNOT CMAKE_BUILD_PARALLEL_LEVEL; do
		eval "value=\${$name:-}"
		[ -z "$value" ] || set -- "$@" --env "$name=$value"
	done
	autopkgtest_run root "$@"
	[ -n "$here" ] || autopkgtest_run nobody --user=nobody "$@"
}

# The package is built in $one, into its parent $out.
if [ -n "$here" ]; then
	one=$(pwd)
else
	one=$work/one/tossup
	copy_tree "$one"
fi
out=$(dirname "$one")
build_package "$one"
if [ -z "$here" ]; then
	check_reproducible
	check_cross
	check_piuparts
fi
install_package
# PIE, full RELRO with bind-now, a stack protector and fortified calls.
unmarked=$(unmarked_protections)
# shellcheck disable=SC2086
hardening-check $unmarked /usr/bin/tossup ||
	fail "hardening-check $unmarked finds /usr/bin/tossup without some of Debian's hardening"
start=$(date +%s)
autopkgtests
users="as root"
[ -n "$here" ] || users="as root and as nobody"
summary="$(tr -s ' ' <"$work/root.summary" | paste -sd ' ' -) $users in $(($(date +%s) - start)) s"

installed=
dpkg -r tossup >/dev/null
piuparts_said=" piuparts: passed;"
[ -z "$here" ] || piuparts_said=
echo "package: $deb built $tests; lintian: $lintian_said; blhc: passed;${cross:+ cross build for $cross: passed;}" \
    "hardening-check${unmarked:+ $unmarked}: passed;$piuparts_said autopkgtest: $summary; removed"
