#!/bin/sh
# fresh-check.sh: tries the README's quick start as a new user would, on
# bare Debian 12 (bookworm) and Debian 13 (trixie) systems. For each
# release it unpacks a minimal chroot (debootstrap --variant=minbase from
# the mirror this machine's apt uses, made once and cached), puts a clean
# clone of the current commit in /root/tossup, and runs the two commands
# of the README's first code block exactly as written, as root, with
# nothing in the environment but PATH, HOME and TERM. The first must end
# with tossup's result line and leave nothing but tossup's output on
# standard output; the second must end with CTest's summary of a suite
# that passed whole. Then the chroot builds the Debian package with the
# README's steps, its test suite included, and checks it as
# scripts/package-check.sh does: lintian, hardening-check, install, the
# as-installed tests, remove. One line per release tells how it went.
#
#   fresh-check.sh [RELEASE...]      (default: bookworm trixie)
#
# Needs root (chroot, mounts). The cache lives in
# $TOSSUP_FRESH_CACHE, else $XDG_CACHE_HOME/tossup-fresh-check, else
# /var/cache/tossup-fresh-check; the logs of the last run of each release
# are kept there under logs/. The chroots, and everything mounted in
# them, are removed on every exit, also after a failure or an interrupt.
# What it shares with scripts/arch-check.sh is in scripts/chroots.sh.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
tool=fresh-check
. scripts/chroots.sh

releases=${*:-bookworm trixie}
for release in $releases; do
	case $release in
	bookworm | trixie) ;;
	*) die "unknown release '$release' (bookworm or trixie)" ;;
	esac
done

cache_dir=${TOSSUP_FRESH_CACHE:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/tossup-fresh-check}}
cache_dir=${cache_dir:-/var/cache/tossup-fresh-check}
start_run
# The desktop of the checks run as a user.
host_packages xvfb xfonts-base

# Debian 12 meets the user first, on the bare system, so that the
# user's commands install what they need through sudo; Debian 13 meets
# root first, as a bare machine's administrator does.
chroot_passes()
{
	case $1 in
	bookworm) echo user root ;;
	*) echo root user ;;
	esac
}

arch=$(dpkg --print-architecture)
set --
for release in $releases; do
	set -- "$@" "$release $release $arch"
done
check_chroots "$@"
