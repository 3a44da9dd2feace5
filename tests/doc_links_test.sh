#!/bin/sh
# doc_links_test.sh: every relative link of the Markdown files in a
# documentation tree leads to a file of that tree: the README's pictures
# and the documents it points to are there, beside it, uncompressed.
#
#   doc_links_test.sh DIR                 the tree at DIR, such as the
#                                         installed /usr/share/doc/tossup
#   doc_links_test.sh SOURCE_DIR DOCS     the tree that the Debian package
#                                         installs: the files and
#                                         directories that DOCS lists
#                                         (debian/tossup.docs), copied
#                                         from SOURCE_DIR
set -eu
dir=$1
if [ $# -eq 2 ]; then
	stage=$(mktemp -d)
	trap 'rm -rf "$stage"' EXIT
	grep -v -e '^#' -e '^$' "$2" | while read -r path; do
		(cd "$dir" && cp -R --parents "$path" "$stage")
	done
	dir=$stage
fi
[ -f "$dir/README.md" ] || { echo "$dir has no README.md"; exit 1; }

status=0
# The targets of the Markdown links "](TARGET)" of file $1, one a line,
# without their "#anchor"; those with a scheme (https:) or only an
# anchor point elsewhere and are left out.
targets()
{
	grep -o '](\([^)]*\))' "$1" | sed 's/^](\(.*\))$/\1/; s/#.*//' |
	    grep -v -e '^$' -e '^[a-z][a-z+.-]*:' || :
}
links=0
for file in $(cd "$dir" && find . -name '*.md' | sort); do
	for target in $(targets "$dir/$file"); do
		links=$((links + 1))
		if [ ! -f "$dir/$(dirname "$file")/$target" ]; then
			echo "${file#./} links to $target, which the tree has not"
			status=1
		fi
	done
done
[ "$status" -eq 0 ] && echo "all $links links of the Markdown files in $1 resolve"
exit $status
