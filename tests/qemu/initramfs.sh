#!/bin/sh
# initramfs.sh: packs the guest of the framebuffer test into a gzipped
# newc cpio archive: busybox, tossup with every shared library it loads,
# the stand-in library, the bochs DRM driver with the modules it needs,
# and the init script.
#   initramfs.sh OUTPUT TOSSUP STAND_IN INIT KERNEL_RELEASE
set -eu

output=$1
tossup=$2
stand_in=$3
init=$4
release=$5
modules=/lib/modules/$release

root=$(mktemp -d "${TMPDIR:-/tmp}/tossup-initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/modules"
cp /bin/busybox "$root/bin/busybox"
cp "$init" "$root/init"
chmod 755 "$root/init"
cp "$tossup" "$root/tossup"
cp "$stand_in" "$root/stand_in.so"

# Every library that ldd names, and the loader, at the paths it names.
for binary in /bin/busybox "$tossup" "$stand_in"; do
	ldd "$binary" 2>/dev/null | awk '/=> \// { print $3 } /^[[:space:]]*\// { print $1 }'
done | sort -u | while read -r library; do
	mkdir -p "$root$(dirname "$library")"
	cp -L "$library" "$root$library"
done

# The driver after its dependencies: modules.dep lists the ones that are
# loaded last first.
entry=$(grep -E '/bochs\.ko(\.[a-z]+)?:' "$modules/modules.dep") || {
	echo "initramfs.sh: no bochs module in $modules" >&2
	exit 1
}
order=
for path in $(echo "$entry" | tr -d ':'); do
	order="$path $order"
done
for path in $order; do
	name=$(basename "$path")
	case $name in
	*.ko.xz) xz -dc "$modules/$path" >"$root/modules/${name%.xz}"; name=${name%.xz} ;;
	*.ko.zst) zstd -dqc "$modules/$path" >"$root/modules/${name%.zst}"; name=${name%.zst} ;;
	*.ko.gz) gzip -dc "$modules/$path" >"$root/modules/${name%.gz}"; name=${name%.gz} ;;
	*) cp "$modules/$path" "$root/modules/$name" ;;
	esac
	echo "$name"
done >"$root/modules/order"

(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$output"
