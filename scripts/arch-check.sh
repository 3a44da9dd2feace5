#!/bin/sh
# arch-check.sh: tries the README's quick start as fresh-check.sh does,
# on bare Debian 12 (bookworm) systems of the other architectures that
# Debian builds tossup for: arm64, armhf, i386 and big-endian s390x. Each
# gets a minimal chroot of its own (debootstrap --variant=minbase, made
# once and cached) with a clean clone of the current commit, in which the
# two commands of the README's first code block run exactly as written.
# An architecture this machine cannot run itself runs through qemu-user:
# the script installs qemu-user-static and, where the machine has not,
# mounts binfmt_misc and registers the emulator, and undoes that at exit.
#
# QEMU's system emulator under qemu-user would be far too slow, so in a
# foreign chroot the suite leaves its real-kernel test to the host
# (TOSSUP_QEMU_ON_HOST=1 in the commands' environment), and the script
# then runs that test with this machine's own QEMU, booting the
# architecture's Debian kernel (fetched with apt-get download in the
# chroot and unpacked, so no initramfs is built under emulation) with the
# tossup built in the chroot. One line per architecture tells how both
# commands went and which QEMU booted the real kernel.
#
#   arch-check.sh [ARCH...]      (default: arm64 armhf i386 s390x)
#
# Needs root. The cache lives in $TOSSUP_ARCH_CACHE, else
# $XDG_CACHE_HOME/tossup-arch-check, else /var/cache/tossup-arch-check,
# with the logs of the last run of each architecture under logs/.
# Everything is unmounted and removed on every exit. It fails, never
# skips. What it shares with fresh-check.sh is in scripts/chroots.sh.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
tool="arch-check"
# shellcheck source=scripts/chroots.sh
. scripts/chroots.sh
# shellcheck source=scripts/arch-packages.sh
. scripts/arch-packages.sh

releases=
arches=
for word in "$@"; do
	case $word in
	bookworm | trixie) releases="$releases $word" ;;
	*) arches="$arches $word" ;;
	esac
done
releases=${releases:-bookworm trixie}
arches=${arches:-arm64 armhf i386 s390x}
# The real-kernel test on the host gets this long.
host_qemu_timeout=1200
binfmt=/proc/sys/fs/binfmt_misc

for arch in $arches; do
	case $arch in
	arm64 | armhf | i386 | s390x) ;;
	*) die "unknown architecture '$arch' (arm64, armhf, i386 or s390x)" ;;
	esac
done
host_arch=$(dpkg --print-architecture)

# qemu-user's name of the architecture.
user_name()
{
	case $1 in
	arm64) echo aarch64 ;;
	armhf) echo arm ;;
	*) echo "$1" ;;
	esac
}

runs_natively()
{
	[ "$1" = "$host_arch" ] || { [ "$host_arch" = amd64 ] && [ "$1" = i386 ]; }
}

cache_dir=${TOSSUP_ARCH_CACHE:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/tossup-arch-check}}
cache_dir=${cache_dir:-/var/cache/tossup-arch-check}

mounted_binfmt=
registered=
# Takes back the emulators this run registered, and binfmt_misc if it
# mounted it; chroots.sh calls it on exit.
# shellcheck disable=SC2317
more_cleanup()
{
	for name in $registered; do
		echo -1 >"$binfmt/$name" 2>/dev/null || :
	done
	[ -z "$mounted_binfmt" ] || umount "$binfmt" 2>/dev/null || :
}
start_run

foreign=
host_emulators=
for arch in $arches; do
	runs_natively "$arch" && continue
	foreign="$foreign $arch"
	arch_packages "$arch"
	host_emulators="$host_emulators $qemu"
done

if [ -n "$foreign" ]; then
	# shellcheck disable=SC2086
	host_packages qemu-user-static $host_emulators
	if [ ! -e "$binfmt/register" ]; then
		mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount binfmt_misc on $binfmt"
		mounted_binfmt=1
	fi
	for arch in $foreign; do
		name=qemu-$(user_name "$arch")
		if [ ! -e "$binfmt/$name" ]; then
			conf=/usr/lib/binfmt.d/$name.conf
			[ -f "$conf" ] || die "qemu-user-static has no $conf"
			cat "$conf" >"$binfmt/register" || die "cannot register $name with binfmt_misc"
			registered="$registered $name"
		fi
		grep -qx enabled "$binfmt/$name" || die "$name is registered with binfmt_misc but disabled"
	done

	# The host's half of the real-kernel test: its checker, from this commit.
	say "building fb_qemu on this machine for the real-kernel tests"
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

# What the real-kernel test did in the chroot, from the suite's output.
after_test()
{
	key=$1 root=$2 arch=$3 log=$4
	arch_packages "$arch"
	took=$(sed -n 's/.* fb_qemu [ .]*Passed *\([0-9.]*\) sec$/\1/p' "$logs/test.out")
	echo "real kernel: fb_qemu in the suite on the chroot's ${emulator:-(none)}${took:+ ($took s)}"
}

set --
for release in $releases; do
	for arch in $arches; do
		set -- "$@" "$arch-$release $release $arch"
	done
done
check_chroots "$@"
