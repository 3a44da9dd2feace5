#!/bin/sh
# version_debian_test.sh: version_test.sh accepts the versions that Debian
# gives its own uploads of a release and refuses another release's.
#   sh version_debian_test.sh VERSION PAGE
set -u
version=$1
page=$2
script=$(dirname "$0")/version_test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# expect VERSION_IN_CHANGELOG pass|fail
expect()
{
	printf 'tossup (%s) unstable; urgency=medium\n' "$1" >"$work/changelog"
	if sh "$script" "$version" "$work/changelog" "$page" >"$work/out"; then
		got=pass
	else
		got=fail
	fi
	if [ "$got" != "$2" ]; then
		echo "debian/changelog at $1: version_test.sh should $2, it did $got:"
		cat "$work/out"
		status=1
	fi
}

for suffix in "" -1 +nmu1 -1+deb12u1 -1~bpo12+1 "~bpo12+1"; do
	expect "$version$suffix" pass
done
expect "1:$version-2" pass
for other in "$version.1" "$version.1-1" "9$version-1" "${version}1+nmu1" ""; do
	expect "$other" fail
done
[ "$status" -eq 0 ] && echo "version_test.sh takes Debian's suffixes to $version and refuses other versions"
exit $status
