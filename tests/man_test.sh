#!/bin/sh
# man_test.sh: renders the manual page with groff and with man and fails
# on any warning either of them gives.
#   sh man_test.sh PAGE
set -u
page=$1
status=0

warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
	printf 'groff warns about %s:\n%s\n' "$page" "$warnings"
	status=1
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
	printf 'man warns about %s:\n%s\n' "$page" "$warnings"
	status=1
fi
exit $status
