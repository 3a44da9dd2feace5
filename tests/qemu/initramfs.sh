#!/bin/sh
# initramfs.sh: packs the guest of the framebuffer test into a gzipped
# newc cpio archive: busybox, tossup with every shared library it loads,
# the stand-in library, the named DRM drivers with the modules they need,
# and the init script.
#   initramfs.sh OUTPUT TOSSUP STAND_IN INIT BUSYBOX GUEST_ROOT MODULES DRIVER...
# BUSYBOX is a static busybox; GUEST_ROOT is the Debian root whose
# libraries the guest gets ("" for this machine's own); MODULES is the kernel's module
# directory. The guest may be of another architecture than this machine,
# so the libraries are read from the binaries' ELF headers, not from ldd.
set -eu
# depmod lives in sbin, which a user's PATH may leave out.
PATH=$PATH:/usr/sbin:/sbin

output=$1
tossup=$2
stand_in=$3
init=$4
busybox=$5
guest=$6
modules=$7
shift 7

work=$(mktemp -d "${TMPDIR:-/tmp}/tossup-initramfs.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
root=$work/root

# The file that PATH names inside the guest root, its symbolic links
# followed there: an absolute link points into the guest root too.
resolve() {
	path=$1
	hops=0
	while [ -L "$guest$path" ] && [ $hops -lt 40 ]; do
		target=$(readlink "$guest$path")
		case $target in
		/*) path=$target ;;
		*) path=$(dirname "$path")/$target ;;
		esac
		hops=$((hops + 1))
	done
	echo "$guest$path"
}

# Copies a file of the guest root into the archive at the same path.
take() {
	mkdir -p "$root$(dirname "$1")"
	cp "$(resolve "$1")" "$root$1"
}

# The libraries an ELF file names, and its loader.
needed() {
	readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}
interpreter() {
	readelf -l "$1" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p'
}

# Where the loader finds a library by name, with no cache: the
# multiarch directories first, as Debian's loader searches them.
find_library() {
	for dir in $library_dirs /lib /usr/lib; do
		if [ -e "$guest$dir/$1" ] || [ -L "$guest$dir/$1" ]; then
			echo "$dir/$1"
			return
		fi
	done
	echo "initramfs.sh: no $1 in ${guest:-/}" >&2
	exit 1
}

# busybox, the init, tossup and the stand-in, and tossup's loader.
copy_programs() {
	mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/modules"
	cp "$busybox" "$root/bin/busybox"
	cp "$init" "$root/init"
	chmod 755 "$root/init"
	cp "$tossup" "$root/tossup"
	cp "$stand_in" "$root/stand_in.so"
	loader=$(interpreter "$tossup")
	[ -n "$loader" ] || {
		echo "initramfs.sh: $tossup names no program interpreter" >&2
		exit 1
	}
	take "$loader"
}

# Sets library_dirs to the multiarch directories, which are the
# loader's own: a root may hold the libraries of other architectures too.
find_library_dirs() {
	library_dirs=
	loader_dir=$(dirname "$(resolve "$loader")")
	case $loader_dir in
	*-linux-*) library_dirs="/lib/${loader_dir##*/} /usr/lib/${loader_dir##*/}" ;;
	esac
}

# Every library named, and every library those name in turn.
copy_libraries() {
	done_list=" "
	todo=$(needed "$tossup"; needed "$stand_in")
	while [ -n "$todo" ]; do
		next=
		for name in $todo; do
			case $done_list in *" $name "*) continue ;; esac
			done_list="$done_list$name "
			path=$(find_library "$name")
			take "$path"
			next="$next $(needed "$root$path")"
		done
		todo=$next
	done
}

# Sets dependencies to the kernel's modules.dep. A kernel unpacked from
# its package rather than installed has had no depmod run: its
# dependencies are worked out here, into a file of ours.
find_dependencies() {
	dependencies=$modules/modules.dep
	[ ! -f "$dependencies" ] || return 0
	command -v depmod >/dev/null || {
		echo "initramfs.sh: no modules.dep in $modules and no depmod (Debian: kmod)" >&2
		exit 1
	}
	release=$(basename "$modules")
	mkdir -p "$work/depmod/lib/modules"
	ln -s "$modules" "$work/depmod/lib/modules/$release"
	dependencies=$work/modules.dep
	depmod -n -b "$work/depmod" "$release" | awk '/^#/ { exit } { print }' >"$dependencies"
}

# Copies a module of the kernel's, uncompressed, and prints its name there.
copy_module() {
	name=$(basename "$1")
	case $name in
	*.ko.xz) xz -dc "$modules/$1" >"$root/modules/${name%.xz}"; name=${name%.xz} ;;
	*.ko.zst) zstd -dqc "$modules/$1" >"$root/modules/${name%.zst}"; name=${name%.zst} ;;
	*.ko.gz) gzip -dc "$modules/$1" >"$root/modules/${name%.gz}"; name=${name%.gz} ;;
	*) cp "$modules/$1" "$root/modules/$name" ;;
	esac
	echo "$name"
}

# A driver after its dependencies, in /modules/DRIVER.order:
# modules.dep lists the ones that are loaded last first. A driver built
# into the kernel needs nothing loaded.
copy_driver() {
	if grep -qE "/$1\.ko(\.[a-z]+)?$" "$modules/modules.builtin" 2>/dev/null; then
		: >"$root/modules/$1.order"
		return
	fi
	entry=$(grep -E "/$1\.ko(\.[a-z]+)?:" "$dependencies") || {
		echo "initramfs.sh: no $1 module in $modules" >&2
		exit 1
	}
	order=
	for path in $(echo "$entry" | tr -d ':'); do
		order="$path $order"
	done
	for path in $order; do
		copy_module "$path"
	done >"$root/modules/$1.order"
}

copy_programs
find_library_dirs
copy_libraries
find_dependencies
for driver in "$@"; do
	copy_driver "$driver"
done
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$output"
