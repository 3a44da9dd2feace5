# shellcheck shell=sh
# apt.sh: what the scripts that install Debian packages share, sourced by
# scripts/deps.sh, scripts/boot-files.sh, scripts/chroots.sh and
# scripts/package-check.sh: whether a package is installed and which
# version apt offers, and apt's update and installs, which
# wait for another apt or dpkg (unattended upgrades on a fresh machine)
# to let go of its lock. Run by a user, apt alone goes through sudo.
# Messages go to standard error.

# How long apt waits for another apt or dpkg to let go of its lock.
apt_lock_wait=600
apt_lock_retry=5

# apt's own commands run as root: through sudo for a user who has it.
as_root=
[ "$(id -u)" -eq 0 ] || as_root=sudo

# Whether package $1 is installed here.
installed()
{
	dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q ' ok installed$'
}

# The version of package $1 that apt would install, empty when no source
# offers it.
candidate()
{
	LC_ALL=C apt-cache policy "$1" 2>/dev/null |
	    awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }'
}

# Fetches apt's lists. An update has no lock timeout of its own: while
# another apt holds the lists it is tried again.
apt_update()
{
	apt_waited=0
	while ! apt_messages=$(LC_ALL=C $as_root env DEBIAN_FRONTEND=noninteractive \
	    apt-get update -qq 2>&1); do
		case $apt_messages in
		*"Could not get lock"*) ;;
		*) echo "$apt_messages" >&2; return 1 ;;
		esac
		if [ "$apt_waited" -ge "$apt_lock_wait" ]; then
			echo "$apt_messages" >&2
			return 1
		fi
		[ "$apt_waited" -gt 0 ] || echo "apt.sh: waiting for another apt to finish with its lists" >&2
		sleep "$apt_lock_retry"
		apt_waited=$((apt_waited + apt_lock_retry))
	done
	[ -z "$apt_messages" ] || echo "$apt_messages" >&2
}

# apt-get with its arguments, unasked, waiting for the lock. It never
# removes a package: where an install would, apt stops instead.
apt_get()
{
	$as_root env DEBIAN_FRONTEND=noninteractive apt-get -y -qq --no-remove \
	    -o DPkg::Lock::Timeout="$apt_lock_wait" "$@" >&2
}
