#!/bin/sh
# shellcheck disable=SC2154 # set by eval from architectures.sh
# arch-check.sh: tries the README's quick start as fresh-check.sh does,
# on bare Debian 12 (bookworm) and Debian 13 (trixie) systems of every
# other release architecture: arm64, armel, armhf, i386, ppc64el and
# big-endian s390x in both, riscv64 in Debian 13 alone, mips64el and
# mipsel in Debian 12 alone. Each gets a minimal chroot of its own
# (debootstrap --variant=minbase, made once and cached) with a clean
# clone of the current commit, in which the two commands of the README's
# first code block run exactly as written; scripts/deps.sh installs
# there what a user's would, the architecture's QEMU included, and
# unpacks the kernel that the real-kernel test boots. An architecture this machine cannot run itself runs through
# qemu-user: the script installs qemu-user-static and, where the machine
# has not, mounts binfmt_misc and registers the emulator, and undoes
# that at exit unless another run still uses them.
#
# The real-kernel test runs whole in the chroot, on its own QEMU, where
# the chroot runs natively; under qemu-user (see pixels_on_host) the
# pixel boots move to this machine's QEMU, and the chroot's QEMU has to
# start with the test's machine, devices and kernel and reach the
# kernel's first line. Then the chroot builds the Debian package with
# the README's steps and checks it as scripts/package-check.sh does:
# lintian, hardening-check, install, the as-installed tests, remove.
# The package is built with its test suite, as Debian's build daemons
# build it, under Debian's build flags, unless --package-nocheck asks
# for DEB_BUILD_OPTIONS=nocheck (for a machine of few cores, where the
# suite has just passed in the chroot). One line per chroot tells how
# both commands and the package went, and which QEMU did what.
#
#   arch-check.sh [--package-nocheck] [RELEASE...] [ARCH...]
#
# RELEASE is bookworm or trixie (default: both), ARCH one of those of
# scripts/architectures.tsv (default: all that the release has but this
# machine's own). A chroot whose base packages the
# mirror does not all serve is reported as not checked, and the others
# go on; so does a chroot whose package fails, with a line that names
# the step.
#
# Needs root. The cache lives in $TOSSUP_ARCH_CACHE, else
# $XDG_CACHE_HOME/tossup-arch-check, else /var/cache/tossup-arch-check,
# with the logs of the last run of each chroot under logs/.
# Everything is unmounted and removed on every exit. It fails, never
# skips. What it shares with fresh-check.sh is in scripts/chroots.sh.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
tool="arch-check"
# shellcheck source=scripts/chroots.sh
. scripts/chroots.sh

# Architecture $1's row of scripts/architectures.tsv, for release $2.
architecture()
{
	eval "$(sh scripts/architectures.sh "$1" "${2:-}")"
}

releases=
arches=
package_words=
for word in "$@"; do
	case $word in
	--package-nocheck) package_words=DEB_BUILD_OPTIONS=nocheck ;;
	bookworm | trixie) releases="$releases $word" ;;
	*) arches="$arches $word" ;;
	esac
done
host_arch=$(dpkg --print-architecture)
releases=${releases:-bookworm trixie}
arches=${arches:-$(sh scripts/architectures.sh | grep -vx "$host_arch")}
# The pixel boots on this machine get this long.
host_qemu_timeout=1200
binfmt=/proc/sys/fs/binfmt_misc

for arch in $arches; do
	architecture "$arch"
	[ -n "$listed" ] ||
	    die "unknown architecture '$arch' ($(sh scripts/architectures.sh | tr '\n' ' ')in scripts/architectures.tsv)"
done

# The number of a Debian release.
release_number()
{
	case $1 in
	bookworm) echo 12 ;;
	trixie) echo 13 ;;
	esac
}

# The architectures whose programs this machine runs without qemu-user:
# its own, and those whose row names it native_on.
native_here=$host_arch
for arch in $(sh scripts/architectures.sh); do
	architecture "$arch"
	case ",$native_on," in
	*",$host_arch,"*) native_here="$native_here $arch" ;;
	esac
done

runs_natively()
{
	case " $native_here " in
	*" $1 "*) return 0 ;;
	esac
	return 1
}

cache_dir=${TOSSUP_ARCH_CACHE:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/tossup-arch-check}}
cache_dir=${cache_dir:-/var/cache/tossup-arch-check}

# binfmt_misc is the machine's, not the cache's: runs with other caches
# may use the emulators at the same time. Each run holds a shared lock
# on $binfmt_users while it does; what the runs registered and mounted
# is listed in $binfmt_state, and the last run to leave takes it back.
# $binfmt_setup keeps two runs from registering or taking back at once.
binfmt_users=/run/tossup-arch-check.binfmt.users
binfmt_setup=/run/tossup-arch-check.binfmt.setup
binfmt_state=/run/tossup-arch-check.binfmt
binfmt_held=
# Takes back the emulators that the runs registered, and binfmt_misc if
# one mounted it, unless another run still uses them; chroots.sh calls
# it on exit.
# shellcheck disable=SC2317
more_cleanup()
{
	[ -n "$binfmt_held" ] || return 0
	flock -x 7
	# The locks' files stay open in whatever this run left running.
	if ! flock -x -n 8; then
		flock -u 8
		flock -u 7
		return 0
	fi
	while read -r name; do
		case $name in
		binfmt_misc) ;;
		*) { echo -1 >"$binfmt/$name"; } 2>/dev/null || : ;;
		esac
	done <"$binfmt_state"
	if grep -qx binfmt_misc "$binfmt_state"; then
		umount "$binfmt" 2>/dev/null || :
	fi
	rm -f "$binfmt_state"
	flock -u 8
	flock -u 7
}
start_run

# Under qemu-user, the chroot's QEMU boots the kernel far too slowly for
# the test's limits, measured on 15 cores with the chroots side by side:
# Debian 13's arm64 showed no line in the 240 s of a boot, and its armhf
# took 190 s; Debian 12's armhf once 130 s, and once no screendump in 24
# caught the short spin; Debian 12's arm64 took 70 to 95 s. So there the
# suite runs with TOSSUP_QEMU_ON_HOST=1: the chroot's QEMU starts each
# boot's machine, device and kernel and must reach the kernel's first
# line, and this machine's QEMU then runs the pixel boots with the
# chroot's kernel, busybox and tossup.
pixels_on_host()
{
	! runs_natively "$1"
}

foreign=
host_emulators=
for arch in $arches; do
	runs_natively "$arch" && continue
	foreign="$foreign $arch"
	if pixels_on_host "$arch"; then
		architecture "$arch"
		host_emulators="$host_emulators $qemu_package $boot_tool_package"
	fi
done

if [ -n "$foreign" ]; then
	# shellcheck disable=SC2086
	host_packages qemu-user-static $host_emulators
	exec 7>>"$binfmt_setup" 8>>"$binfmt_users"
	flock -x 7
	flock -s 8
	binfmt_held=1
	touch "$binfmt_state"
	if [ ! -e "$binfmt/register" ]; then
		mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount binfmt_misc on $binfmt"
		echo binfmt_misc >>"$binfmt_state"
	fi
	for arch in $foreign; do
		architecture "$arch"
		name=qemu-$qemu_user
		if [ ! -e "$binfmt/$name" ]; then
			conf=/usr/lib/binfmt.d/$name.conf
			[ -f "$conf" ] || die "qemu-user-static has no $conf"
			cat "$conf" >"$binfmt/register" || die "cannot register $name with binfmt_misc"
			echo "$name" >>"$binfmt_state"
		fi
		grep -qx enabled "$binfmt/$name" || die "$name is registered with binfmt_misc but disabled"
	done
	flock -u 7
fi

if [ -n "$(echo "$host_emulators" | tr -d ' ')" ]; then
	# The host's half of the real-kernel test: its checker, from this commit.
	say "building fb_qemu on this machine for the pixel boots of the real-kernel tests"
	sh scripts/deps.sh test >&2
	if ! { git clone -q --no-checkout "$repo" "$run/source" &&
	    git -C "$run/source" checkout -q --detach "$commit"; }; then
		die "cannot clone $commit"
	fi
	{
		cmake -S "$run/source" -B "$run/host-build" -DBUILD_TESTING=ON &&
		cmake --build "$run/host-build" --target fb_qemu --parallel
	} >"$cache/logs/host-build.log" 2>&1 ||
		die "fb_qemu does not build here (see $cache/logs/host-build.log)"
fi

# A package's name and version as installed in the chroot at $1.
# shellcheck disable=SC2016
package_version()
{
	chroot "$1" dpkg-query -W -f='${Package} ${Version}' "$2" 2>/dev/null || echo "$2, not installed"
}

# The seconds that the real-kernel test's pixel boots took, from its output in $1.
boots_took()
{
	sed -n 's/^both boots took \([0-9]*\) s$/\1/p' "$1" | sed -n 1p
}

# Tells what the real-kernel test did in the chroot, from what CTest kept
# of its output, and runs its pixel boots on this machine's QEMU where
# they were left to it.
after_test()
{
	key=$1 root=$2 arch=$3 log=$4
	architecture "$arch"
	last=$root/root/tossup/build/Testing/Temporary/LastTest.log
	said=$(sed -n "s/^fb_qemu: $arch: //p" "$last" | sed -n 1p)
	booted=$(sed -n "s/^$arch: $emulator, kernel \([^ ,]*\),.*/\1/p" "$last" | sed -n 1p)
	case $said in
	"not run, "*)
		echo "real kernel: $said"
		return 0
		;;
	esac
	where="the chroot's $emulator ($(package_version "$root" "$qemu_package"))"
	runs_natively "$arch" || where="$where under qemu-user"
	case $said in
	*" here reached the kernel's first line "*) ;;
	*)
		took=$(boots_took "$last")
		[ -n "$took" ] || { echo "no line of the real-kernel test in $last"; return 1; }
		echo "real kernel: $booted's pixel boots passed on $where in $took s"
		return 0
		;;
	esac
	reached=${said#*"first line on the serial console with "}
	reached=${reached%%;*}
	status=0
	# Where scripts/boot-files.sh unpacked for root in the chroot, as it says.
	boot=$(chroot "$root" /usr/bin/env -i PATH="$chroot_path" HOME=/root \
	    sh /root/tossup/scripts/boot-files.sh --where) ||
		{ echo "scripts/boot-files.sh --where failed in the chroot"; return 1; }
	boot=$root$boot
	env TOSSUP_QEMU_GUEST_ROOT="$root" \
	    timeout --kill-after=30 "$host_qemu_timeout" sh "$run/source/tests/fb_qemu_test.sh" \
	    "$run/source/tests/qemu/init" "$root/root/tossup/build/tossup" \
	    "$root/root/tossup/build/tests/stand_in.so" "$run/host-build/tests/fb_qemu" \
	    "$boot/kernel" "$boot/busybox/bin/busybox" </dev/null >"$log" 2>&1 || status=$?
	# shellcheck disable=SC2016
	here="this machine's $emulator ($(dpkg-query -W -f='${Package} ${Version}' "$qemu_package"))"
	[ "$status" -eq 0 ] ||
		{ echo "the pixel boots on $here exited with $status"; return 1; }
	took=$(boots_took "$log")
	echo "real kernel: $where reached $booted's first line with $reached;" \
	    "the pixel boots passed on $here in $took s"
}

# In the chroots it emulates, the suite leaves out the tests of the
# programs that qemu-user cannot run for the architecture
# (qemu_user_cannot in the table).
set --
for release in $releases; do
	for arch in $arches; do
		architecture "$arch" "$(release_number "$release")"
		[ -n "$released" ] || continue
		words="$arch-$release $release $arch"
		if ! runs_natively "$arch"; then
			words="$words TOSSUP_QEMU_USER=1"
			[ -z "$qemu_user_cannot" ] ||
			    words="$words TOSSUP_QEMU_USER_CANNOT=$qemu_user_cannot"
		fi
		pixels_on_host "$arch" && words="$words TOSSUP_QEMU_ON_HOST=1"
		words="$words${package_words:+ $package_words}"
		set -- "$@" "$words"
	done
done
check_chroots "$@"
