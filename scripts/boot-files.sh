#!/bin/sh
# shellcheck disable=SC2154 # the table's columns, set by eval from architectures.sh
# boot-files.sh: unpacks what the real-kernel test boots into the
# user's cache, where the suite's configuration finds it: this machine's
# Debian kernel, from the package that the architecture's kernel
# metapackage (scripts/architectures.tsv) depends on, and the busybox of
# busybox-static.
#
#   boot-files.sh           fetches and unpacks what the cache lacks
#   boot-files.sh --where   prints the cache's directory
#
# The directory is $XDG_CACHE_HOME/tossup/ARCH, else
# $HOME/.cache/tossup/ARCH, and holds kernel/ (boot/, lib/modules/ or
# usr/lib/modules/, as dpkg-deb -x unpacks a kernel package) and
# busybox/bin/busybox (bin/ a link to usr/bin/ where the package has
# only that). Nothing is installed, nothing needs root and no
# package of the system is touched: apt-get download fetches the two
# packages that apt's lists name, and a cache that holds the versions
# that apt offers is kept. Where Debian builds no kernel for the
# architecture in this release, only busybox is unpacked.
set -eu
scripts=$(dirname "$0")
# shellcheck source=scripts/apt.sh
. "$scripts/apt.sh"

arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-${HOME:?boot-files.sh: HOME is not set}/.cache}/tossup/$arch
if [ "${1:-}" = --where ]; then
	echo "$cache"
	exit 0
fi
# shellcheck disable=SC1091
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
eval "$(sh "$scripts/architectures.sh" "$arch" "$release")"

# The kernel package that the metapackage $1 depends on.
kernel_of()
{
	LC_ALL=C apt-cache depends "$1" 2>/dev/null |
	    sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | sed -n 1p
}

# Unpacks package $1 into directory $2 of the cache unless it holds the
# version that apt offers; a new version replaces the old one whole.
unpack()
{
	version=$(candidate "$1")
	if [ -z "$version" ]; then
		echo "boot-files.sh: apt offers no $1; 'sudo apt-get update' fetches its lists" >&2
		exit 1
	fi
	stamp="$1 $version"
	[ "$(cat "$2/.package" 2>/dev/null)" != "$stamp" ] || return 0
	echo "boot-files.sh: unpacking $1 $version into $2" >&2
	mkdir -p "$cache"
	work=$(mktemp -d "$cache/.unpack.XXXXXX")
	# root's apt would hand the download to its _apt user, who may not
	# write here.
	sandbox=
	[ "$(id -u)" -ne 0 ] || sandbox="-o APT::Sandbox::User=root"
	# shellcheck disable=SC2086
	if ! (cd "$work" && apt-get download -qq $sandbox "$1=$version" >&2) ||
	    ! dpkg-deb -x "$work"/*.deb "$work/root"; then
		rm -rf "$work"
		echo "boot-files.sh: cannot fetch and unpack $1 $version" >&2
		exit 1
	fi
	# Debian 13's packages keep their programs in usr/bin alone: bin/
	# leads there, as on a system whose /bin is /usr/bin.
	[ -e "$work/root/bin" ] || [ ! -d "$work/root/usr/bin" ] || ln -s usr/bin "$work/root/bin"
	echo "$stamp" >"$work/root/.package"
	rm -rf "$2"
	mv "$work/root" "$2"
	rm -rf "$work"
}

unpack busybox-static "$cache/busybox"
if [ -n "$kernel_built" ]; then
	kernel=$(kernel_of "$kernel_package")
	if [ -z "$kernel" ]; then
		echo "boot-files.sh: apt names no kernel that $kernel_package depends on;" \
		    "'sudo apt-get update' fetches its lists" >&2
		exit 1
	fi
	unpack "$kernel" "$cache/kernel"
fi
