#!/bin/sh
# shellcheck disable=SC2154 # set by eval from architectures.sh
# deps.sh: installs the Debian packages that building (deps.sh build),
# testing (deps.sh test), packaging (deps.sh package) or taking the
# README's pictures (deps.sh pictures) of tossup needs, when any of them
# is missing. The names are the same in Debian 12 and Debian 13; the
# QEMU system emulator and any tool that makes the boot of the
# real-kernel test are those of this machine's architecture
# (dpkg --print-architecture), as its boot file tests/qemu/ARCH.boot
# names them (scripts/architectures.sh reads it).
# The kernel and busybox that the test boots are not installed: for
# test and pictures, scripts/boot-files.sh unpacks their packages into
# the user's cache. A package that Debian does not build for the
# architecture (the table's unbuilt column, or apt's lists) is left out,
# with a line that names it. Run by a user,
# apt alone runs through sudo; without sudo the script prints the
# command that installs what is missing, and stops.
set -eu
scripts=$(dirname "$0")
# shellcheck source=scripts/apt.sh
. "$scripts/apt.sh"

arch=$(dpkg --print-architecture)
eval "$(sh "$scripts/architectures.sh" "$arch")"

build_packages="cmake make g++ libx11-dev"
test_packages="$build_packages libgtest-dev libgmock-dev xvfb xfonts-base tmux
	groff-base man-db $qemu_package $boot_tool_package cpio xz-utils kmod
	clang libclang-rt-dev valgrind libbenchmark-dev"
package_packages="$build_packages dpkg-dev debhelper devscripts lintian autopkgtest"
pictures_packages="$build_packages libgtest-dev xvfb xfonts-base x11-utils tmux imagemagick
	fonts-dejavu-core $qemu_package $boot_tool_package cpio kmod"

case "${1:-build}" in
build) wanted=$build_packages ;;
test) wanted=$test_packages ;;
package) wanted=$package_packages ;;
pictures) wanted=$pictures_packages ;;
*) echo "usage: $0 [build|test|package|pictures]" >&2; exit 2 ;;
esac

# The compiler runtime of Debian's default clang, libclang-rt-N-dev: the
# unversioned libclang-rt-dev is not built on every architecture.
clang_runtime()
{
	LC_ALL=C apt-cache depends clang 2>/dev/null |
	    sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/libclang-rt-\1-dev/p' | sed -n 1p
}

# What stands for a wanted package on this machine: the package, the
# versioned runtime for libclang-rt-dev, or nothing when apt has neither.
stand_for()
{
	if [ -n "$(candidate "$1")" ]; then
		echo "$1"
	elif [ "$1" = libclang-rt-dev ]; then
		runtime=$(clang_runtime)
		[ -z "$runtime" ] || [ -z "$(candidate "$runtime")" ] || echo "$runtime"
	fi
}

present()
{
	installed "$1" && return 0
	[ "$1" = libclang-rt-dev ] || return 1
	runtime=$(clang_runtime)
	[ -n "$runtime" ] && installed "$runtime"
}

# Sorts the missing packages by what apt's lists offer: $install, what
# stands for them, and $absent, what Debian does not build here.
sort_missing()
{
	install=
	absent=
	for package in $missing; do
		found=$(stand_for "$package")
		if [ -n "$found" ]; then
			install="$install $found"
		else
			absent="$absent $package"
		fi
	done
}

left_out()
{
	# shellcheck disable=SC1091
	release=$(. /etc/os-release && echo "Debian ${VERSION_ID:-${VERSION_CODENAME:-}}")
	for package in $absent; do
		echo "deps.sh: leaving out $package: $release does not build it for $arch" >&2
	done
}

# Whether apt's lists were fetched before: they tell what is not built
# here without a new update.
have_lists()
{
	for file in /var/lib/apt/lists/*_Packages*; do
		[ -f "$file" ] && return 0
		break
	done
	return 1
}

# Stops where apt could not do what it was asked; a user, who may have
# no sudo or one that refused, is told the one command that installs
# what is missing.
refused()
{
	if [ -n "$as_root" ]; then
		echo "deps.sh: missing packages:$1; install them with:" >&2
		echo "    sudo apt-get install --no-install-recommends$1" >&2
	fi
	exit 1
}

# Installs the missing packages, through sudo for a user; apt's messages
# go to standard error, since standard output is left to the program
# that a script runs after this one.
install_missing()
{
	missing=$1
	if have_lists; then
		sort_missing
		[ -n "$install" ] || { left_out; return 0; }
	fi
	if [ -n "$as_root" ] && ! command -v sudo >/dev/null; then
		have_lists && { left_out; missing=$install; }
		refused "$missing"
	fi
	[ -z "$as_root" ] || echo "deps.sh: installing through sudo:$missing" >&2
	apt_update || refused "$missing"
	sort_missing
	left_out
	[ -n "$install" ] || return 0
	echo "deps.sh: installing$install" >&2
	# shellcheck disable=SC2086
	apt_get install --no-install-recommends $install || refused "$install"
}

# What Debian does not build here, as the table says, is left out
# before apt is asked.
missing=
for package in $wanted; do
	case ",$unbuilt," in
	*",$package,"*)
		echo "deps.sh: leaving out $package: Debian does not build it for $arch" >&2
		continue
		;;
	esac
	present "$package" || missing="$missing $package"
done
[ -z "$missing" ] || install_missing "$missing"

case "${1:-build}" in
test | pictures) sh "$scripts/boot-files.sh" ;;
esac
