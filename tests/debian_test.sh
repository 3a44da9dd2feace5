#!/bin/sh
# debian_test.sh: debian/control and debian/tests/control name each
# package of the suite's tools only where Debian builds it, as
# scripts/architectures.tsv says: a package that the table marks unbuilt
# on some architectures carries exactly those as "[!ARCH ...]" wherever
# it is named, and no other package carries an architecture restriction.
#   sh debian_test.sh SOURCE_DIR
# shellcheck disable=SC2154 # the table's columns, set by eval from architectures.sh
set -u
source_dir=$1
status=0

# "PACKAGE ARCH" for each package that the table marks unbuilt on an
# architecture.
for arch in $(sh "$source_dir/scripts/architectures.sh"); do
	eval "$(sh "$source_dir/scripts/architectures.sh" "$arch")"
	for package in $(echo "$unbuilt" | tr ',' ' '); do
		unbuilt_map="${unbuilt_map:-}$package $arch
"
	done
done

# The restriction that package $1 must carry: "!ARCH" for each
# architecture where Debian does not build it, sorted, or nothing.
restriction()
{
	printf '%s' "${unbuilt_map:-}" | awk -v p="$1" '$1 == p { print "!" $2 }' |
	    sort | tr '\n' ' ' | sed 's/ $//'
}

# "PACKAGE ARCH..." for each package that a dependency field of control
# file $1 names, with the architectures of its restriction, sorted.
named()
{
	awk '
	/^[^ \t#][^:]*:/ {
		field = $0
		sub(/:.*/, "", field)
		keep = field ~ /^(Build-Depends(-Arch|-Indep)?|Depends)$/
		value = $0
		sub(/^[^:]*:/, "", value)
		if (keep)
			list = list "," value
		next
	}
	/^[ \t]/ && keep { list = list " " $0 }
	END {
		n = split(list, entries, /[,|]/)
		for (i = 1; i <= n; i++) {
			entry = entries[i]
			if (entry !~ /[^ \t]/)
				continue
			split(entry, words, " ")
			arches = ""
			if (match(entry, /\[[^]]*\]/))
				arches = substr(entry, RSTART + 1, RLENGTH - 2)
			print words[1], arches
		}
	}' "$1" | while read -r package arches; do
		# shellcheck disable=SC2086 # one word an architecture
		echo "$package $(printf '%s\n' $arches | sort | tr '\n' ' ')"
	done
}

for file in "$source_dir/debian/control" "$source_dir/debian/tests/control"; do
	checked=$(named "$file") || { echo "cannot read $file"; exit 1; }
	[ -n "$checked" ] || { echo "$file names no dependency"; status=1; }
	while read -r package arches; do
		package=${package%%:*}
		expected=$(restriction "$package")
		if [ "$arches" != "$expected" ]; then
			echo "$file: $package carries [${arches}], where scripts/architectures.tsv" \
			    "gives [${expected}]"
			status=1
		fi
	done <<-EOT
	$checked
	EOT
done
[ "$status" -eq 0 ] &&
    echo "debian/control and debian/tests/control restrict each package as scripts/architectures.tsv does"
exit $status
