# shellcheck shell=sh disable=SC2154
# chroots.sh: what scripts/fresh-check.sh and scripts/arch-check.sh share,
# sourced by both from the top of the repository. Each check runs the two
# commands of the README's first code block exactly as written, as root,
# in a bare Debian chroot (debootstrap --variant=minbase from the mirror
# this machine's apt uses, made once and cached) with a clean clone of the
# current commit in /root/tossup, and prints one line per chroot.
#
# The sourcing script sets $tool (its name in messages) and $cache_dir
# (where bases, downloads and logs are kept), may define prepare_chroot
# (called with the chroot and its architecture before the commands run;
# what it prints is the failure), after_test
# (more checks once both commands passed, called with the key, the
# chroot, its architecture and a log file; what it prints is added to
# the chroot's line, or is the failure) and more_cleanup (run on every
# exit after the chroots are gone), may set package_build_options (the
# DEB_BUILD_OPTIONS of the package's build, such as nocheck), and calls
# start_run, then check_chroots with "KEY RELEASE ARCH" words. Once both
# commands passed, the chroot builds and checks the Debian package with
# the README's steps, and its line tells both.

# Each quick-start command gets this long before it counts as hung.
command_timeout=2700
# How many times debootstrap is tried before a chroot counts as failed.
debootstrap_tries=3
# A cached base older than this many days is made anew.
base_max_days=30
chroot_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "$tool: $*" >&2; }
die() { say "$*"; exit 1; }

# shellcheck source=scripts/apt.sh
. scripts/apt.sh

# Installs the host packages named unless they are there.
host_packages()
{
	wanted=
	for package in "$@"; do
		installed "$package" || wanted="$wanted $package"
	done
	[ -n "$wanted" ] || return 0
	say "installing$wanted"
	# shellcheck disable=SC2086
	{ apt_update && apt_get install --no-install-recommends $wanted; } ||
	    die "cannot install$wanted"
}

# "suite uri" for every deb source of this machine's apt, from the
# one-line lists and the deb822 .sources files.
apt_sources()
{
	for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
		[ -f "$file" ] || continue
		awk '$1 == "deb" {
			i = 2
			if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
			print $(i + 1), $i
		}' "$file"
	done
	for file in /etc/apt/sources.list.d/*.sources; do
		[ -f "$file" ] || continue
		awk '
		function flush(  n, k, s, u) {
			if (types ~ /(^| )deb( |$)/ && enabled != "no") {
				n = split(suites, s, " "); split(uris, u, " ")
				for (k = 1; k <= n; k++) print s[k], u[1]
			}
			types = uris = suites = ""; enabled = "yes"
		}
		BEGIN { enabled = "yes" }
		/^[ \t]*#/ { next }
		/^[ \t]*$/ { flush(); next }
		/^[A-Za-z-]+:/ {
			key = tolower($1); sub(/:$/, "", key)
			value = $0; sub(/^[^:]*:[ \t]*/, "", value)
			if (key == "types") types = value
			else if (key == "uris") uris = value
			else if (key == "suites") suites = value
			else if (key == "enabled") enabled = tolower(value)
		}
		END { flush() }' "$file"
	done
}

# Ends what still runs inside the chroots, unmounts everything under
# $run and removes it; leaves it in place rather than remove anything
# through a mount that would not come off.
cleanup()
{
	for pid in $jobs; do
		kill "$pid" 2>/dev/null || :
	done
	for signal in TERM TERM KILL; do
		found=
		for proc in /proc/[0-9]*; do
			case $(readlink "$proc/root" 2>/dev/null) in
			"$run"/*)
				kill -s "$signal" "${proc#/proc/}" 2>/dev/null || :
				found=1
				;;
			esac
		done
		[ -n "$found" ] || break
		sleep 2
	done
	wait 2>/dev/null || :
	for pass in 1 2 3; do
		mounts=$(awk -v r="$run/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo |
		    sort -r)
		[ -n "$mounts" ] || break
		for mount in $mounts; do
			if [ "$pass" -lt 3 ]; then
				umount "$mount" 2>/dev/null || :
			else
				umount -l "$mount" 2>/dev/null || :
			fi
		done
	done
	if awk -v r="$run/" 'index($5, r) == 1 { found = 1 } END { exit !found }' \
	    /proc/self/mountinfo; then
		say "could not unmount everything under $run; left in place"
	else
		rm -rf "$run"
	fi
	if command -v more_cleanup >/dev/null; then
		more_cleanup
	fi
}

# Checks what is needed, finds the mirror and the two commands, takes the
# cache and makes the run's directory $run, removed on every exit.
start_run()
{
	[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
	command -v git >/dev/null || die "needs git, to clone the commit"
	commit=$(git rev-parse HEAD) || die "$repo is not a git checkout"
	[ -z "$(git status --porcelain --untracked-files=no)" ] ||
		say "note: uncommitted changes are not checked, only commit $(git rev-parse --short HEAD)"

	# The two commands: the lines of the first code block of the commit's README.
	commands=$(git show "$commit:README.md" |
	    awk '/^```/ { if (inside) exit; inside = 1; next } inside && NF')
	[ "$(echo "$commands" | wc -l)" -eq 2 ] ||
		die "the README's first code block does not hold two commands: $commands"
	run_command=$(echo "$commands" | sed -n 1p)
	test_command=$(echo "$commands" | sed -n 2p)
	# How the report names them: without their comments.
	# shellcheck disable=SC2001
	run_name=$(echo "$run_command" | sed 's/[[:space:]]*#.*//')
	# shellcheck disable=SC2001
	test_name=$(echo "$test_command" | sed 's/[[:space:]]*#.*//')

	command -v debootstrap >/dev/null || host_packages debootstrap debian-archive-keyring

	host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
	[ -n "$host_release" ] || die "this machine's Debian release has no code name in /etc/os-release"
	mirror=$(apt_sources | awk -v s="$host_release" '$1 == s { print $2; exit }')
	security=$(apt_sources | awk -v s="$host_release-security" '$1 == s { print $2; exit }')
	mirror=${mirror%/}
	security=${security%/}
	[ -n "$mirror" ] || die "no Debian mirror for $host_release in this machine's apt sources"
	[ -n "$security" ] || security=${mirror}-security

	cache=$cache_dir
	mkdir -p "$cache/logs"
	exec 9>"$cache/lock"
	if ! flock -n 9; then
		say "waiting for another $tool to finish with $cache"
		flock 9
	fi

	# Resolved, since the kernel names chroots and mounts by their real paths.
	run=$(cd "$(mktemp -d "$cache/run.XXXXXX")" && pwd -P)
	jobs=
	trap cleanup EXIT
	trap 'say interrupted; exit 130' INT
	trap 'say terminated; exit 143' TERM HUP
}

# Makes the cached base $1 of release $2 for architecture $3 unless a
# recent one from the same mirror is there.
make_base()
{
	key=$1
	release=$2
	arch=$3
	base=$cache/$key-minbase.tar.gz
	if [ -f "$base" ] && [ "$(cat "$cache/$key-minbase.mirror" 2>/dev/null)" = "$mirror" ] &&
	    [ -z "$(find "$base" -mtime +"$base_max_days")" ]; then
		return 0
	fi
	say "$key: debootstrap --arch=$arch --variant=minbase $release from $mirror"
	target=$run/debootstrap-$key
	rm -rf "$target"
	mkdir "$target"
	if ! debootstrap --arch="$arch" --variant=minbase --components=main "$release" \
	    "$target" "$mirror" >"$cache/logs/$key-debootstrap.log" 2>&1; then
		return 1
	fi
	rm -rf "$target"/var/cache/apt/archives/*.deb "$target"/var/lib/apt/lists/*
	tar -C "$target" --numeric-owner -czf "$base.new" . &&
	    mv "$base.new" "$base" &&
	    echo "$mirror" >"$cache/$key-minbase.mirror" || return 1
	rm -rf "$target"
}

# Whether the mirror answers "404 Not Found" for every package that the
# debootstrap whose log is $1 could not download: a gap in the mirror,
# not a download that failed on the way. $2 is where a probe may go.
mirror_lacks()
{
	urls=$(sed -n "s/^W: Couldn't download package .* at \(http[^ ]*\)$/\1/p" "$1")
	[ -n "$urls" ] || return 1
	for url in $urls; do
		LC_ALL=C /usr/lib/apt/apt-helper download-file "$url" "$2" 2>&1 |
		    grep -q " 404  Not Found" || return 1
	done
}

# Unpacks a fresh chroot of base $2 (release $3) at $1 with the clone in
# it and what the tests need of /proc, /sys and /dev.
make_chroot()
{
	root=$1
	key=$2
	release=$3
	mkdir "$root"
	if ! tar -C "$root" --numeric-owner -xzf "$cache/$key-minbase.tar.gz"; then
		# The next run makes the base anew.
		rm -f "$cache/$key-minbase.tar.gz"
		return 1
	fi
	cat >"$root/etc/apt/sources.list" <<-EOF
	deb $mirror $release main
	deb $mirror $release-updates main
	deb $security $release-security main
	EOF
	cp -L /etc/resolv.conf "$root/etc/resolv.conf" || return 1
	# Downloaded packages are kept between runs; each run installs them anew.
	mkdir -p "$cache/archives-$key/partial"
	mount --bind "$cache/archives-$key" "$root/var/cache/apt/archives" || return 1

	mkdir -p "$root/root/tossup"
	git init -q "$root/root/tossup" &&
	    git -C "$root/root/tossup" fetch -q "$repo" "$commit" &&
	    git -C "$root/root/tossup" checkout -q --detach FETCH_HEAD || return 1

	mount -t proc proc "$root/proc" &&
	    mount -t sysfs -o ro sysfs "$root/sys" &&
	    mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev" || return 1
	for node in null zero full random urandom tty; do
		: >"$root/dev/$node"
		mount --bind "/dev/$node" "$root/dev/$node" || return 1
	done
	mkdir "$root/dev/pts" "$root/dev/shm"
	mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts" &&
	    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm" || return 1
	ln -s pts/ptmx "$root/dev/ptmx"
	ln -s /proc/self/fd "$root/dev/fd"
	ln -s /proc/self/fd/0 "$root/dev/stdin"
	ln -s /proc/self/fd/1 "$root/dev/stdout"
	ln -s /proc/self/fd/2 "$root/dev/stderr"
}

# Runs one quick-start command in the chroot at $1 as a new user would
# type it in the clone, standard output to $3, standard error to $4, with
# nothing in the environment but PATH, HOME, TERM and the words of $5.
quick_start()
{
	# shellcheck disable=SC2086
	timeout --kill-after=30 "$command_timeout" \
	    chroot "$1" /usr/bin/env -i PATH="$chroot_path" HOME=/root TERM=xterm $5 \
	    /bin/sh -c "cd /root/tossup && $2" </dev/null >"$3" 2>"$4"
}

# Why the package's steps failed, from their output in $1: the check's
# own word, else apt's on what it could not install or download, else
# the last line.
package_failure()
{
	why=$(sed -n 's/^package-check.sh: [^:]*: //p' "$1" | tail -n 1)
	[ -n "$why" ] || why=$(grep -E -m 1 'but it is not installable|^E: Failed to fetch|^E: ' "$1")
	[ -n "$why" ] || why=$(tail -n 1 "$1")
	echo "$why"
}

# Builds and checks the package in the chroot at $1, where the suite has
# just passed, with the README's steps (scripts/package-check.sh --here),
# the environment words $2 and DEB_BUILD_OPTIONS=$package_build_options
# where that is set; the output goes to $3/package.log, and the build's
# log beside it. Prints the package's summary, or why it failed.
check_package()
{
	started=$(date +%s)
	status=0
	quick_start "$1" "sh scripts/package-check.sh --here 2>&1" "$3/package.log" "$3/package.err" \
	    "$2${package_build_options:+ DEB_BUILD_OPTIONS=$package_build_options}" || status=$?
	cp "$1/root/tossup.log" "$3/package-build.log" 2>/dev/null || :
	if [ "$status" -ne 0 ]; then
		package_failure "$3/package.log"
		return 1
	fi
	echo "package in $(($(date +%s) - started)) s: $(sed -n 's/^package: //p' "$3/package.log" | tail -n 1)"
}

# The README's first command in the chroot at $1, with the environment
# words $2: it must end with tossup's result line, which it sets result
# to, and print nothing else of its own; check_chroot's fail reports.
check_run()
{
	shows=$logs/run.err
	status=0
	quick_start "$1" "$run_command" "$logs/run.out" "$logs/run.err" "$2" || status=$?
	[ "$status" -eq 0 ] || fail "'$run_name' exited with $status"
	result=$(tail -n 1 "$logs/run.out")
	case $result in
	Heads | Tails | "Final Result: Heads" | "Final Result: Tails") ;;
	*) fail "'$run_name' did not end with the result line but with '$result'" ;;
	esac
	first=$(head -n 1 "$logs/run.out")
	case $first in
	Heads | Tails | "$(printf '\033[H')"*) ;;
	*) fail "'$run_name' printed more than tossup's output on standard output: '$first'" ;;
	esac
}

# The README's second command in the chroot at $1, with the environment
# words $2: it must end with CTest's summary of a suite that passed
# whole, which it sets summary to.
check_suite()
{
	shows=$logs/test.out
	status=0
	quick_start "$1" "$test_command" "$logs/test.out" "$logs/test.err" "$2" || status=$?
	[ "$status" -eq 0 ] || fail "'$test_name' exited with $status"
	# The summary, and after it only the times by label and in all: no
	# list of tests that failed or did not run.
	summary=$(awk '
		/tests passed, .* tests failed out of/ { summary = $0; rest = ""; next }
		summary != "" && NF && !/^Label Time Summary:$/ && !/^[^ ]+ += .* sec\*proc/ &&
		    !/^Total Test time/ { rest = rest $0 "\n" }
		END { if (rest == "") print summary }' "$logs/test.out")
	case $summary in
	"100% tests passed, 0 tests failed out of "[1-9]*) ;;
	*) fail "'$test_name' did not end with the summary of a suite that passed whole" ;;
	esac
}

# Checks one chroot: base $1 of release $2 for architecture $3, the
# commands run with the environment words $4. Writes its line to
# $run/$1.line, and exits non-zero when the check failed.
check_chroot()
{
	key=$1
	root=$run/$key
	logs=$cache/logs/$key
	rm -rf "$logs"
	mkdir -p "$logs"
	start=$(date +%s)
	line()
	{
		echo "$tool: $key${version:+ (Debian $version)}: $*" >"$run/$key.line"
	}
	version=
	shows=
	fail()
	{
		line "FAILED: $* ($(($(date +%s) - start)) s; logs in $logs)"
		[ -z "$shows" ] || echo "$shows" >"$run/$key.shows"
		exit 1
	}

	shows=$cache/logs/$key-debootstrap.log
	tries=1
	while ! make_base "$key" "$2" "$3"; do
		# A mirror that lacks some of a release's packages for an
		# architecture is the mirror's gap, not tossup's: told, not
		# failed. A download that failed on the way is tried again.
		if mirror_lacks "$shows" "$run/$key.probe"; then
			shows=
			line "not checked: this machine's mirror does not serve all of the base" \
			    "packages of Debian's $2 for $3 ($(grep -c "^W: Couldn't download package" \
			    "$cache/logs/$key-debootstrap.log") answer 404; see $cache/logs/$key-debootstrap.log)"
			exit 0
		fi
		[ "$tries" -lt "$debootstrap_tries" ] || fail "no chroot: debootstrap failed $tries times"
		say "$key: debootstrap failed; trying again"
		tries=$((tries + 1))
	done
	shows=$logs/chroot.log
	make_chroot "$root" "$key" "$2" >"$logs/chroot.log" 2>&1 ||
		fail "no chroot: $(tail -n 1 "$logs/chroot.log")"
	version=$(cat "$root/etc/debian_version")
	if command -v prepare_chroot >/dev/null; then
		why=$(prepare_chroot "$root" "$3") || fail "$why"
	fi

	check_run "$root" "$4"
	check_suite "$root" "$4"

	more=
	if command -v after_test >/dev/null; then
		shows=$logs/after_test.log
		more=$(after_test "$key" "$root" "$3" "$logs/after_test.log") || fail "$more"
	fi
	shows=$logs/package.log
	package=$(check_package "$root" "$4" "$logs") || fail "the package: $package"
	line "passed: '$run_name' ended with \"$result\"; '$test_name': $summary${more:+; $more};" \
	    "$package ($(($(date +%s) - start)) s)"
}

# Checks each "KEY RELEASE ARCH [ENV]" word list given, side by side
# where there are the cores for it, prints their lines, shows the end of
# the log of each that failed, and exits non-zero if any did.
check_chroots()
{
	parallel=
	[ "$(nproc)" -ge 4 ] && parallel=1
	keys=
	for spec in "$@"; do
		# shellcheck disable=SC2086
		set -- $spec
		keys="$keys $1"
		key=$1 release=$2 arch=$3
		shift 3
		(check_chroot "$key" "$release" "$arch" "$*") &
		if [ -n "$parallel" ]; then
			jobs="$jobs $!"
		else
			jobs=$!
			wait "$jobs" || :
			jobs=
		fi
	done
	for pid in $jobs; do
		wait "$pid" || :
	done
	jobs=
	failed=0
	for key in $keys; do
		if [ -f "$run/$key.line" ]; then
			cat "$run/$key.line"
			grep -Eq "^$tool: ${key}[^:]*: (passed|not checked): " "$run/$key.line" || failed=1
		else
			echo "$tool: $key: FAILED: the check ended early"
			failed=1
		fi
	done
	for key in $keys; do
		[ -f "$run/$key.shows" ] || continue
		log=$(cat "$run/$key.shows")
		echo "== $key: the end of $log" >&2
		tail -n 30 "$log" >&2
	done
	exit "$failed"
}
