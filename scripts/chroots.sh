# shellcheck shell=sh disable=SC2154
# chroots.sh: what scripts/fresh-check.sh and scripts/arch-check.sh share,
# sourced by both from the top of the repository. Each check runs the two
# commands of the README's first code block exactly as written in a bare
# Debian chroot (debootstrap --variant=minbase from the mirror this
# machine's apt uses, made once and cached) with a clean clone of the
# current commit, and prints one line per chroot. As root, in
# /root/tossup, the suite runs with a "/dev/fb0" that opens, which no
# test may reach, and then the chroot builds and checks the Debian
# package with the README's steps. Where the sourcing script asks for
# it, the commands run as a user too, as on a machine of one's own
# (scripts/seat.sh): in the video group, with sudo for the install
# steps alone, from a desktop that no test may reach.
#
# The sourcing script sets $tool (its name in messages) and $cache_dir
# (where bases, downloads and logs are kept), may define prepare_chroot
# (called with the chroot and its architecture before the commands run;
# what it prints is the failure), chroot_passes (called with the key,
# prints "root", "user" or both in the order to run them; root alone
# without it), after_test (more checks once the suite passed as root,
# called with the key, the chroot, its architecture and a log file;
# what it prints is added to the chroot's line, or is the failure) and
# more_cleanup (run on every exit after the chroots are gone), and calls
# start_run, then check_chroots with "KEY RELEASE ARCH" words. Each step
# prints why it failed, and check_chroot alone writes the chroot's line.

# Each quick-start command gets this long before it counts as hung.
command_timeout=2700
# How many times debootstrap is tried before a chroot counts as failed.
debootstrap_tries=3
# The memory that one compiler of the suite's builds may take.
job_megabytes=512
# A cached base older than this many days is made anew.
base_max_days=30
chroot_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "$tool: $*" >&2; }
die() { say "$*"; exit 1; }

# shellcheck source=scripts/apt.sh
. scripts/apt.sh
# shellcheck source=scripts/seat.sh
. scripts/seat.sh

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
	# The watch on each chroot's /dev/fb0.
	host_packages inotify-tools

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
# nothing in the environment but PATH, HOME, TERM and the words of $5:
# as root in /root/tossup, or as the user $6 in the user's own clone,
# with a user's PATH. A subshell, so that its settings stay its own.
quick_start()
(
	home=/root
	path=$chroot_path
	as=
	if [ -n "${6:-}" ]; then
		home=/home/$6
		path=$user_path
		as="/usr/sbin/runuser -u $6 --"
	fi
	# shellcheck disable=SC2086
	timeout --kill-after=30 "$command_timeout" \
	    chroot "$1" $as /usr/bin/env -i PATH="$path" HOME="$home" TERM=xterm \
	    ${6:+USER=$6 LOGNAME=$6} $5 \
	    /bin/sh -c "cd $home/tossup && $2" </dev/null >"$3" 2>"$4"
)

# Why the package's steps failed, from their output in $1: the check's
# own word, else apt's on what it could not install or download, else
# the last line.
package_failure()
{
	why=$(sed -n 's/^package-check.sh: [^:]*: //p' "$1" | tail -n 1)
	# grep fails on a log without apt's words, which would end the step
	# under set -e before it said why.
	[ -n "$why" ] || why=$(grep -E -m 1 'but it is not installable|^E: Failed to fetch|^E: ' "$1" || :)
	[ -n "$why" ] || why=$(tail -n 1 "$1")
	echo "$why"
}

# Builds and checks the package in the chroot at $1, where the suite has
# just passed, with the README's steps (scripts/package-check.sh --here)
# and the environment words $2; the output goes to $3/package.log, and
# the build's log beside it. Prints the package's summary, or why it
# failed.
check_package()
{
	started=$(date +%s)
	status=0
	quick_start "$1" "sh scripts/package-check.sh --here 2>&1" "$3/package.log" "$3/package.err" \
	    "$2" || status=$?
	cp "$1/root/tossup.log" "$3/package-build.log" 2>/dev/null || :
	if [ "$status" -ne 0 ]; then
		package_failure "$3/package.log"
		return 1
	fi
	echo "package in $(($(date +%s) - started)) s: $(sed -n 's/^package: //p' "$3/package.log" | tail -n 1)"
}

# Records log $1 as the one that shows why the step that fails next
# failed, for check_chroots to show the end of.
shows()
{
	echo "$1" >"$logs/shows"
}

# The README's first command in the chroot at $1, with the environment
# words $2, as the user $4 or else as root, its output in $3.out and
# $3.err: it must end with tossup's result line and print nothing else
# of its own. Prints the result line, or why it failed.
check_run()
{
	status=0
	quick_start "$1" "$run_command" "$3.out" "$3.err" "$2" "${4:-}" || status=$?
	if [ "$status" -ne 0 ]; then
		echo "'$run_name' exited with $status"
		return 1
	fi
	result=$(tail -n 1 "$3.out")
	case $result in
	Heads | Tails | "Final Result: Heads" | "Final Result: Tails") ;;
	*)
		echo "'$run_name' did not end with the result line but with '$result'"
		return 1
		;;
	esac
	first=$(head -n 1 "$3.out")
	case $first in
	Heads | Tails | "$(printf '\033[H')"*) ;;
	*)
		echo "'$run_name' printed more than tossup's output on standard output: '$first'"
		return 1
		;;
	esac
	echo "$result"
}

# The README's second command in the chroot at $1, with the environment
# words $2, as the user $4 or else as root, its output in $3.out and
# $3.err: it must end with CTest's summary of a suite that passed whole.
# Prints the summary, or why it failed.
check_suite()
{
	status=0
	quick_start "$1" "$test_command" "$3.out" "$3.err" "$2" "${4:-}" || status=$?
	if [ "$status" -ne 0 ]; then
		echo "'$test_name' exited with $status"
		return 1
	fi
	# The summary, and after it only the times by label and in all: no
	# list of tests that failed or did not run.
	summary=$(awk '
		/tests passed, .* tests failed out of/ { summary = $0; rest = ""; next }
		summary != "" && NF && !/^Label Time Summary:$/ && !/^[^ ]+ += .* sec\*proc/ &&
		    !/^Total Test time/ { rest = rest $0 "\n" }
		END { if (rest == "") print summary }' "$3.out")
	case $summary in
	"100% tests passed, 0 tests failed out of "[1-9]*) echo "$summary" ;;
	*)
		echo "'$test_name' did not end with the summary of a suite that passed whole"
		return 1
		;;
	esac
}

# The README's two commands as root in chroot $1 at $2, of architecture
# $3, with the environment words $4: the suite, after_test's checks and
# the package's steps with a "/dev/fb0" that opens and that none of
# them may reach. Prints what they gave, or why one failed.
root_pass()
{
	shows "$logs/run.err"
	result=$(check_run "$2" "$4" "$logs/run") || { echo "$result"; return 1; }
	shows "$logs/device.err"
	why=$(open_device "$2" "$logs/device") || { echo "$why"; return 1; }
	shows "$logs/test.out"
	summary=$(check_suite "$2" "$4" "$logs/test") || { echo "$summary"; return 1; }
	more=
	if command -v after_test >/dev/null; then
		shows "$logs/after_test.log"
		more=$(after_test "$1" "$2" "$3" "$logs/after_test.log") || { echo "$more"; return 1; }
	fi
	shows "$logs/package.log"
	package=$(check_package "$2" "$4" "$logs") || { echo "the package: $package"; return 1; }
	shows "$logs/device"
	why=$(close_device "$2" "$logs/device") || { echo "$why"; return 1; }
	echo "as root, '$run_name' ended with \"$result\"; '$test_name': $summary${more:+; $more};" \
	    "$package; nothing reached /dev/fb0"
}

# The README's two commands as the seat's user in the chroot at $1, with
# the environment words $2: the suite with a "/dev/fb0" that opens, from
# a desktop whose X server must let no client in while the suite runs,
# and lets in tossup -G after it, which shows that the suite could have
# reached it. Only the install steps may run as root, through sudo: the
# user's clone must hold no file of another owner. Prints what the
# commands gave, or why one failed.
user_pass()
{
	shows "$logs/user.err"
	why=$(make_user "$1" 2>"$logs/user.err") || { echo "$why"; return 1; }
	who="as $seat_user (groups video and sudo)"
	shows "$logs/user-run.err"
	result=$(check_run "$1" "$2" "$logs/user-run" "$seat_user") || { echo "$who: $result"; return 1; }
	shows "$logs/desktop"
	display=$(open_desktop "$logs/desktop") || { echo "$display"; return 1; }
	why=$(open_device "$1" "$logs/user-device") || { echo "$why"; return 1; }
	desktop="DISPLAY=$display WAYLAND_DISPLAY=wayland-0 XDG_RUNTIME_DIR=/run/user/$(chroot "$1" id -u "$seat_user")"
	shows "$logs/user-test.out"
	summary=$(check_suite "$1" "$2 $desktop" "$logs/user-test" "$seat_user") ||
	    { echo "$who: $summary"; return 1; }
	shows "$logs/desktop"
	clients=$(desktop_clients "$logs/desktop")
	[ "$clients" -eq 0 ] || { echo "$who: the suite reached the desktop ($clients clients)"; return 1; }
	quick_start "$1" "build/tossup -G" "$logs/user-gui.out" "$logs/user-gui.err" "$2 $desktop" \
	    "$seat_user" || :
	[ "$(desktop_clients "$logs/desktop")" -gt 0 ] ||
	    { echo "$who: tossup -G did not reach the desktop, which proves nothing of the suite"; return 1; }
	shows "$logs/user-device"
	why=$(close_device "$1" "$logs/user-device") || { echo "$who: $why"; return 1; }
	foreign=$(foreign_files "$1")
	[ -z "$foreign" ] || { echo "$who: files in the clone not the user's: $foreign"; return 1; }
	echo "$who, '$run_name' ended with \"$result\"; '$test_name' from a desktop: $summary;" \
	    "nothing reached /dev/fb0 or the desktop, and no file in the clone is root's"
}

# Writes chroot $key's line, of Debian $version and begun at $start.
chroot_line()
{
	echo "$tool: $key${version:+ (Debian $version)}: $*" >"$run/$key.line"
}

# Writes the line of a chroot whose check failed, with the reason $1,
# and ends its check.
chroot_failed()
{
	chroot_line "FAILED: $1 ($(($(date +%s) - start)) s; logs in $logs)"
	[ ! -f "$logs/shows" ] || cp "$logs/shows" "$run/$key.shows"
	exit 1
}

# Makes base $key of release $1 for architecture $2, trying again where
# a download failed on the way. A mirror that lacks some of a release's
# packages for an architecture is the mirror's gap, not tossup's: the
# chroot is told as not checked, and its check ends.
base_or_gap()
{
	shows "$cache/logs/$key-debootstrap.log"
	tries=1
	while ! make_base "$key" "$1" "$2"; do
		if mirror_lacks "$cache/logs/$key-debootstrap.log" "$run/$key.probe"; then
			rm -f "$logs/shows"
			chroot_line "not checked: this machine's mirror does not serve all of the base" \
			    "packages of Debian's $1 for $2 ($(grep -c "^W: Couldn't download package" \
			    "$cache/logs/$key-debootstrap.log") answer 404; see $cache/logs/$key-debootstrap.log)"
			exit 0
		fi
		[ "$tries" -lt "$debootstrap_tries" ] || chroot_failed "no chroot: debootstrap failed $tries times"
		say "$key: debootstrap failed; trying again"
		tries=$((tries + 1))
	done
}

# Checks one chroot: base $1 of release $2 for architecture $3, the
# commands run with the environment words $4, as root and, where the
# sourcing script's chroot_passes says so, as a user, in the order that
# it gives. Writes its line to $run/$1.line, and exits non-zero when the
# check failed.
check_chroot()
{
	key=$1
	root=$run/$key
	logs=$cache/logs/$key
	rm -rf "$logs"
	mkdir -p "$logs"
	start=$(date +%s)
	version=
	seat_pids=$logs/pids
	trap seat_leave EXIT
	trap 'exit 1' INT TERM HUP

	base_or_gap "$2" "$3"
	shows "$logs/chroot.log"
	make_chroot "$root" "$key" "$2" >"$logs/chroot.log" 2>&1 ||
		chroot_failed "no chroot: $(tail -n 1 "$logs/chroot.log")"
	version=$(cat "$root/etc/debian_version")
	if command -v prepare_chroot >/dev/null; then
		why=$(prepare_chroot "$root" "$3") || chroot_failed "$why"
	fi

	passes=root
	! command -v chroot_passes >/dev/null || passes=$(chroot_passes "$key")
	said=
	for pass in $passes; do
		case $pass in
		root) gave=$(root_pass "$key" "$root" "$3" "$4") || chroot_failed "$gave" ;;
		user) gave=$(user_pass "$root" "$4") || chroot_failed "$gave" ;;
		esac
		said="$said${said:+; }$gave"
	done
	chroot_line "passed: $said ($(($(date +%s) - start)) s)"
}

# How many compilers each of $1 chroots side by side may run: each of
# the suite's takes up to 512 MB, and the chroots of this check get half
# of the memory, since CI runs the fresh check beside the architecture
# check. One a processor at most, and one at least.
build_jobs()
{
	megabytes=$(awk '$1 == "MemTotal:" { print int($2 / 1024) }' /proc/meminfo)
	count=$((megabytes / 2 / job_megabytes / $1))
	[ "$count" -le "$(nproc)" ] || count=$(nproc)
	[ "$count" -ge 1 ] || count=1
	echo "$count"
}

# Checks each "KEY RELEASE ARCH [ENV]" word list given, side by side
# where there are the cores for it, prints their lines, shows the end of
# the log of each that failed, and exits non-zero if any did.
check_chroots()
{
	parallel=
	[ "$(nproc)" -ge 4 ] && parallel=1
	jobs_each=$(build_jobs "$#")
	keys=
	for spec in "$@"; do
		# shellcheck disable=SC2086
		set -- $spec
		keys="$keys $1"
		key=$1 release=$2 arch=$3
		shift 3
		(check_chroot "$key" "$release" "$arch" "$* CMAKE_BUILD_PARALLEL_LEVEL=$jobs_each") &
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
