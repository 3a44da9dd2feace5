#!/bin/sh
# deps.sh: installs the Debian packages that building (deps.sh build),
# testing (deps.sh test), packaging (deps.sh package) or taking the
# README's pictures (deps.sh pictures) of tossup needs, when any of them
# is missing. The names are the same in Debian 12 and Debian 13.
set -eu

build_packages="cmake make g++ libx11-dev"
test_packages="$build_packages libgtest-dev libgmock-dev xvfb xfonts-base x11-xserver-utils tmux
	groff-base man-db qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils
	clang libclang-rt-dev valgrind libbenchmark-dev"
package_packages="$build_packages dpkg-dev debhelper devscripts lintian autopkgtest"
pictures_packages="$build_packages libgtest-dev xvfb xfonts-base x11-utils tmux imagemagick
	fonts-dejavu-core qemu-system-x86 linux-image-amd64 busybox-static cpio"

case "${1:-build}" in
build) wanted=$build_packages ;;
test) wanted=$test_packages ;;
package) wanted=$package_packages ;;
pictures) wanted=$pictures_packages ;;
*) echo "usage: $0 [build|test|package|pictures]" >&2; exit 2 ;;
esac

missing=
for package in $wanted; do
	dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
		missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
	echo "deps.sh: missing packages:$missing (run as root to install them)" >&2
	exit 1
fi
# apt's messages go to standard error: standard output is left to the
# program that a script runs after this one.
echo "deps.sh: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >&2
