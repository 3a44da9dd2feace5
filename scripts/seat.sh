# shellcheck shell=sh disable=SC2154
# seat.sh: what a user's own machine has and a bare chroot lacks, for
# scripts/chroots.sh, which sources it: a "/dev/fb0" that opens, watched
# from this machine so that whatever opens, reads or writes it shows; a
# desktop, an X server of this machine's that logs every client it
# accepts, which DISPLAY names, with WAYLAND_DISPLAY set beside it; and
# an account in the video group with sudo, whose clone of the commit is
# its own. Each step prints why it failed and returns non-zero. The
# processes that a step leaves running are listed in $seat_pids, a file
# that seat_leave reads to end them.

seat_user=tester
# The PATH of a user's login shell on Debian, without the sbin
# directories; quick_start in chroots.sh gives it to the user.
# shellcheck disable=SC2034
user_path=/usr/local/bin:/usr/bin:/bin:/usr/games
# How long inotifywait and Xvfb get to be ready, in tenths of a second.
seat_ready_tenths=300

# Ends what the seat's steps left running.
seat_leave()
{
	[ -f "$seat_pids" ] || return 0
	while read -r pid; do
		kill "$pid" 2>/dev/null || :
	done <"$seat_pids"
	rm -f "$seat_pids"
}

# Waits until file $2 holds a line that matches $3, while process $1
# runs.
seat_wait_for()
{
	tenths=0
	until grep -q "$3" "$2" 2>/dev/null; do
		kill -0 "$1" 2>/dev/null || return 1
		[ "$tenths" -lt "$seat_ready_tenths" ] || return 1
		sleep 0.1
		tenths=$((tenths + 1))
	done
}

# The account: a user in the groups video and sudo, sudo without a
# password as on a machine of one's own, a runtime directory as a login
# gives, and a clone of the commit owned by the user, in the chroot at $1.
make_user()
{
	apt_in="chroot $1 /usr/bin/env -i PATH=$chroot_path DEBIAN_FRONTEND=noninteractive"
	if ! { $apt_in apt-get -qq update && $apt_in apt-get -y -qq install sudo; } >&2; then
		echo "cannot install sudo in the chroot"
		return 1
	fi
	chroot "$1" useradd -m -s /bin/sh -G video,sudo "$seat_user" || { echo "no user"; return 1; }
	# sudo looks up the machine's own name, as a machine's hosts file has it.
	echo "127.0.1.1 $(hostname)" >>"$1/etc/hosts"
	echo "$seat_user ALL=(ALL:ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/$seat_user"
	chmod 440 "$1/etc/sudoers.d/$seat_user"
	uid=$(chroot "$1" id -u "$seat_user")
	gid=$(chroot "$1" id -g "$seat_user")
	mkdir -p "$1/run/user/$uid"
	chown "$uid:$gid" "$1/run/user/$uid"
	chmod 700 "$1/run/user/$uid"
	tree=$1/home/$seat_user/tossup
	if ! { git init -q "$tree" && git -C "$tree" fetch -q "$repo" "$commit" &&
	    git -C "$tree" checkout -q --detach FETCH_HEAD && chown -R "$uid:$gid" "$tree"; }; then
		echo "cannot clone the commit for $seat_user"
		return 1
	fi
}

# The files in the user's clone that the user does not own: none, when
# only the install step ran as root.
foreign_files()
{
	uid=$(chroot "$1" id -u "$seat_user")
	find "$1/home/$seat_user/tossup" ! -user "$uid" | sed -n 1,5p
}

# Puts a "/dev/fb0" that opens in the chroot at $1, a plain file,
# root:video and 0660 as Debian makes a framebuffer's device, and
# watches it: $2 gets a line for every open, read or write of it.
open_device()
{
	if ! { : >"$1/dev/fb0" && chroot "$1" chgrp video /dev/fb0 && chmod 660 "$1/dev/fb0"; }; then
		echo "cannot make the chroot's /dev/fb0"
		return 1
	fi
	inotifywait -m -e open,access,modify --format '%e' "$1/dev/fb0" >"$2" 2>"$2.err" &
	echo $! >>"$seat_pids"
	seat_wait_for $! "$2.err" "^Watches established" ||
		{ echo "inotifywait did not watch the chroot's /dev/fb0: $(cat "$2.err")"; return 1; }
}

# Removes the device; fails if anything opened it since open_device, as
# the watch's log $2 tells.
close_device()
{
	seat_leave
	rm -f "$1/dev/fb0"
	[ -s "$2" ] || return 0
	echo "/dev/fb0 was reached: $(sort "$2" | uniq -c | tr -s ' \n' '  ')"
	return 1
}

# Starts the desktop's X server, which logs to $1 each client that it
# lets in (-audit 2), and prints its display's name.
open_desktop()
{
	Xvfb -displayfd 1 -audit 2 -nolisten tcp -noreset >"$1.display" 2>"$1" &
	echo $! >>"$seat_pids"
	seat_wait_for $! "$1.display" "^[0-9][0-9]*$" ||
		{ echo "the desktop's Xvfb did not start: $(tail -n 1 "$1")"; return 1; }
	echo ":$(cat "$1.display")"
}

# The number of clients that the desktop whose log is $1 has let in.
desktop_clients()
{
	grep -c "client [0-9]* connected" "$1" || :
}
