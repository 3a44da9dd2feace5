#!/bin/sh
# completion_test.sh: loads the bash completion and checks the words it
# offers after "tossup" for a few beginnings of a word.
#   sh completion_test.sh COMPLETION_FILE
set -u
exec bash -c '
source "$1" || exit 1
status=0
check()
{
	COMP_WORDS=(tossup "$1")
	COMP_CWORD=1
	COMPREPLY=()
	_tossup
	got="${COMPREPLY[*]}"
	if [ "$got" != "$2" ]; then
		echo "tossup $1<TAB>: got \"$got\", want \"$2\""
		status=1
	fi
}
check "" "-A --animation -G --gui"
check - "-A --animation -G --gui"
check -- "--animation --gui"
check --g "--gui"
check -A "-A"
check x ""
check --help ""
[ "$(complete -p tossup)" = "complete -F _tossup tossup" ] ||
	{ echo "no completion registered for tossup"; status=1; }
exit $status
' completion_test "$1"
