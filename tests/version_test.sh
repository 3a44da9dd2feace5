#!/bin/sh
# version_test.sh: the version in CMakeLists.txt (project(VERSION)) is the
# one of the manual page the build made and the upstream part of the
# newest entry of debian/changelog, which the Debian package takes its
# version from. The upstream part is what comes before the suffixes that
# Debian adds to a version of its own: a revision ("-1"), a
# non-maintainer upload or stable update ("+nmu1", "+deb12u1") and a
# backport ("~bpo12+1"), with any epoch ("1:") dropped.
#   sh version_test.sh VERSION CHANGELOG PAGE
set -u
version=$1
changelog=$2
page=$3
status=0

# The newest entry is the first line: "tossup (1.0.0-1) unstable; urgency=medium".
entry=$(sed -n '1{s/^tossup (\([^)]*\)) .*/\1/p;q}' "$changelog")
upstream=$(echo "$entry" | sed 's/^[0-9][0-9]*://; s/[-+~].*//')
if [ -z "$entry" ] || [ "$upstream" != "$version" ]; then
	echo "debian/changelog's newest entry is version '$entry', upstream '$upstream'; CMakeLists.txt says $version"
	status=1
fi
header=$(sed -n 's/^\.TH TOSSUP 1 [^ ]* "tossup \([^"]*\)".*/\1/p' "$page")
if [ "$header" != "$version" ]; then
	echo "the manual page says version '$header', CMakeLists.txt says $version"
	status=1
fi
[ "$status" -eq 0 ] && echo "version $version in CMakeLists.txt, the manual page and debian/changelog ($entry)"
exit $status
