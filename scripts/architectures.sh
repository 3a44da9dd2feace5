#!/bin/sh
# architectures.sh: reads scripts/architectures.tsv, the table of what
# each Debian architecture has, and the boot file of its real-kernel test
# (tests/qemu/ARCH.boot), for the scripts, the tests and the suite's
# configuration.
#
#   architectures.sh                  the architectures, one a line
#   architectures.sh ARCH [RELEASE]   ARCH's row, as shell assignments
#
# The assignments set a variable for each of the table's columns but the
# first, named by its header and empty where the table says "-"; listed
# to 1 where the table has ARCH (else every variable is empty); released
# to 1 where Debian release RELEASE has the architecture; kernel_built to
# 1 where it builds the kernel package there. RELEASE is a number; one
# that is not, or none, counts as newer than every release of the table.
# Where ARCH has a boot file, boot is its path, and emulator,
# qemu_package, boot_tool and boot_tool_package are what the boots run
# and the packages that bring them (all empty where it has none). Every
# value is quoted: the caller reads them with
# eval "$(sh architectures.sh ARCH RELEASE)".
set -eu

here=$(dirname "$0")
table=$here/architectures.tsv
[ -r "$table" ] || { echo "architectures.sh: cannot read $table" >&2; exit 1; }

# shellcheck disable=SC2016
row=$(awk -F '\t' -v arch="${1:-}" -v release="${2:-}" '
function quoted(value) {
	if (value == "-")
		value = ""
	gsub(/\047/, "\047\\\047\047", value)
	return "\047" value "\047"
}
function within(last) {
	return last == "-" || (release ~ /^[0-9]+$/ && release + 0 <= last + 0)
}
/^#/ || /^$/ { next }
!columns { columns = NF; for (i = 1; i <= NF; i++) name[i] = $i; next }
arch == "" { print $1; next }
$1 == arch && !listed {
	listed = 1
	for (i = 2; i <= columns; i++) {
		print name[i] "=" quoted($i)
		value[name[i]] = $i
	}
}
END {
	if (arch == "")
		exit
	if (!listed)
		for (i = 2; i <= columns; i++)
			print name[i] "=\047\047"
	from = value["first_release"]
	released = listed && (from == "-" || release !~ /^[0-9]+$/ || release + 0 >= from + 0) &&
	    within(value["last_release"])
	print "listed=" quoted(listed ? 1 : "")
	print "released=" quoted(released ? 1 : "")
	print "kernel_built=" quoted(released && value["kernel_package"] != "-" &&
	    within(value["kernel_last_release"]) ? 1 : "")
}' "$table")
printf '%s\n' "$row"
[ -n "${1:-}" ] || exit 0

# Prints NAME='VALUE' for each NAME given, quoted as above.
assignments() {
	for name in "$@"; do
		eval "value=\${$name:-}"
		# shellcheck disable=SC2154 # set by the eval above
		printf "%s='%s'\n" "$name" "$(printf '%s' "$value" | sed "s/'/'\\\\''/g")"
	done
}

# The boot file's path, and what it names for the boots to run, read in
# a subshell of their own; only an architecture of the table has one.
boot=
case $row in
*"listed='1'"*) boot=$(cd "$here/.." && pwd)/tests/qemu/$1.boot ;;
esac
[ -z "$boot" ] || [ -r "$boot" ] || boot=
assignments boot
(
	if [ -n "$boot" ]; then
		# shellcheck disable=SC1090 # each architecture's own file
		. "$boot"
	fi
	assignments emulator qemu_package boot_tool boot_tool_package
)
