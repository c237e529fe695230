#!/usr/bin/env bash
# Runs the README's two set-up commands the way a new user would: in a minimal Debian 12 root
# made with debootstrap from this machine's package mirror, on a clean clone of the commit this
# checkout is at (uncommitted changes are left out). The project's own
# scripts install every package they need there; nothing else is put in beforehand.
#
#   sudo ./scripts/fresh-check.sh [--root DIR] [--keep] [--reuse]
#
#   --root DIR  where the Debian root goes (default /var/tmp/quellix-fresh-root)
#   --keep      leave the root in place afterwards (default: unmount it, then remove it)
#   --reuse     use an existing root from an earlier --keep run instead of making a new one
#               (faster to iterate, but its packages are no longer those of a new machine)
#
# Prints how long each command took and a last PASS or FAIL line; exits non-zero on FAIL.
# Needs root (debootstrap, mount, chroot) and access to the Debian mirror.
set -euo pipefail

suite=bookworm
root=/var/tmp/quellix-fresh-root
keep=0
reuse=0
say() { printf 'fresh-check: %s\n' "$*"; }
die() { printf 'fresh-check: %s\n' "$*" >&2; exit 2; }
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --root) [ $# -ge 2 ] || die "--root needs a folder"; root=$2; shift 2 ;;
    --root=*) root=${1#--root=}; shift ;;
    --keep) keep=1; shift ;;
    --reuse) reuse=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown option: $1" ;;
  esac
done

[ "$(id -u)" -eq 0 ] || die "must run as root (debootstrap, mount and chroot need it): sudo $0 $*"

# debootstrap, mount and chroot need these capabilities; a root without them (an unprivileged
# container) would fail half-way with a less clear message.
capeff=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
for cap in 18:CAP_SYS_CHROOT 21:CAP_SYS_ADMIN 27:CAP_MKNOD; do
  (( (16#$capeff >> ${cap%%:*}) & 1 )) || die "cannot run debootstrap here: this root lacks ${cap#*:}"
done

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v git >/dev/null || die "git is needed to find the commit to check"
# The checkout may belong to the user who ran sudo; reading it is all we do on this side.
hgit() { git -c safe.directory='*' -C "$script_dir" "$@"; }
repo=$(hgit rev-parse --show-toplevel) || die "$script_dir is not in a git checkout"
git_dir=$(hgit rev-parse --path-format=absolute --git-common-dir)
head=$(hgit rev-parse --verify 'HEAD^{commit}')
branch=$(hgit symbolic-ref -q --short HEAD || true)
if [ -n "$(hgit status --porcelain --untracked-files=no)" ]; then
  say "note: uncommitted changes in $repo are left out: commit ${head:0:12} is what is checked"
fi

# Mount bookkeeping and the removal below compare paths literally: keep the root path plain.
case "$root" in /*) ;; *) root=$(pwd)/$root ;; esac
root=$(realpath -m -- "$root")
[[ "$root" =~ ^/[A-Za-z0-9._/+-]+$ ]] || die "--root must be a path without spaces or odd characters: $root"
case "$root" in
  /|/bin|/boot|/dev|/etc|/home|/lib*|/opt|/proc|/root|/run|/sbin|/srv|/sys|/tmp|/usr|/usr/*|/var|/var/tmp)
    die "refusing to use $root as the Debian root" ;;
esac
case "$root/" in "$repo"/*) die "--root must be outside the checkout ($repo)" ;; esac

mounts_under() { findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1'; }
if [ -n "$(mounts_under)" ]; then
  die "something is still mounted under $root (an earlier run was killed?); unmount it first:
$(mounts_under)"
fi

marker=$root/etc/quellix-fresh-root
if [ -e "$root" ] && [ -n "$(ls -A -- "$root")" ]; then
  if [ "$reuse" = 1 ]; then
    [ -f "$marker" ] || die "$root is not a finished root from an earlier run; remove it or pick another --root"
  else
    die "$root already exists: remove it, or pass --reuse to run in it again"
  fi
else
  reuse=0
fi

# ---- clean-up: always unmount, and only remove a root with nothing mounted in it -------------
mounted=()
made_root=0
# shellcheck disable=SC2317  # reached through the EXIT trap
cleanup() {
  local rc=$? pid m left sig
  trap - EXIT INT TERM HUP
  # A reader that went away (a tee ended by the same Ctrl-C) must not stop the clean-up.
  trap '' PIPE
  set +e
  case "$rc" in 129|130|143) say "interrupted; cleaning up" ;; esac
  # Whatever a test left running in the root (an Xvfb, a GIMP) keeps the mounts busy.
  for sig in TERM KILL; do
    for pid in /proc/[0-9]*; do
      [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill "-$sig" "${pid#/proc/}" 2>/dev/null
    done
    [ "$sig" = KILL ] || sleep 1
  done
  for (( i=${#mounted[@]}-1; i>=0; i-- )); do
    m=${mounted[i]}
    umount "$m" 2>/dev/null || { sleep 2; umount "$m"; } || umount -l "$m" \
      || say "could not unmount $m"
  done
  # Anything else still mounted there is an interrupted debootstrap's: deepest first.
  for m in $(mounts_under | sort -r); do umount "$m" || umount -l "$m"; done
  left=$(mounts_under)
  if [ -n "$left" ]; then
    say "still mounted under $root, so it is left in place:"
    printf '%s\n' "$left" | sed 's/^/  /'
    [ "$rc" -ne 0 ] || rc=1
  elif [ "$keep" = 1 ]; then
    say "root kept at $root (the clone is $root/root/quellix)"
  elif [ "$made_root" = 1 ] || [ "$reuse" = 1 ]; then
    say "removing $root"
    # --one-file-system: even if a mount slipped past the check above, rm does not cross it.
    rm -rf --one-file-system -- "$root" || say "could not remove all of $root"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

add_mount() {  # add_mount TARGET mount-arguments...
  local target=$1; shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# ---- the mirror, as this machine's apt is configured ------------------------------------------
# Prints "URI SUITE COMPONENTS..." for every enabled deb entry, deb822 and one-line files alike.
apt_entries() {
  local dir=/etc/apt f
  shopt -s nullglob
  for f in "$dir"/sources.list.d/*.sources; do
    awk '
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
          n = split(uris, u, /[ \t]+/); m = split(suites, s, /[ \t]+/)
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) if (u[i] != "" && s[j] != "") print u[i], s[j], comps
        }
        types = uris = suites = comps = enabled = field = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ {  # a continuation line belongs to the field above it
        v = $0; sub(/^[ \t]+/, "", v)
        if (field == "types") types = types " " v; else if (field == "uris") uris = uris " " v
        else if (field == "suites") suites = suites " " v; else if (field == "components") comps = comps " " v
        next
      }
      {
        c = index($0, ":"); field = tolower(substr($0, 1, c - 1)); v = substr($0, c + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", v)
        if (field == "types") types = v; else if (field == "uris") uris = v
        else if (field == "suites") suites = v; else if (field == "components") comps = v
        else if (field == "enabled") enabled = v
      }
      END { flush() }' "$f"
  done
  for f in "$dir"/sources.list "$dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//g' "$f" | awk '$1 == "deb" && NF >= 4 { $1 = ""; sub(/^ /, ""); print }'
  done
  shopt -u nullglob
}
mirror="" security=""
while read -r uri s comps; do
  case "$uri" in http://*|https://*|file:/*) ;; *) continue ;; esac
  case " $comps " in *" main "*) ;; *) continue ;; esac
  uri=${uri%/}
  case "$s" in
    "$suite") [ -n "$mirror" ] || mirror=$uri ;;
    "$suite"-security) [ -n "$security" ] || security=$uri ;;
  esac
done < <(apt_entries)
if [ -z "$mirror" ]; then
  # No entry for this suite (another release on the host): its main archive serves ours too.
  while read -r uri s comps; do
    case "$uri" in http://*|https://*|file:/*) ;; *) continue ;; esac
    case "$s" in *-security|*-backports) continue ;; esac
    case " $comps " in *" main "*) mirror=${uri%/}; break ;; esac
  done < <(apt_entries)
fi

# What this machine's apt needs to reach that mirror (a proxy, a snapshot mirror whose Release
# files are past their validity date) goes into the root too, or apt there fails where the
# machine's own does not.
apt_reach=$(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' || true)
proxy=$(apt-config dump | sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/p')
proxy_s=$(apt-config dump | sed -n 's/^Acquire::https::Proxy "\(.*\)";$/\1/p')

# ---- debootstrap --------------------------------------------------------------------------------
if [ "$reuse" = 0 ]; then
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  if ! command -v debootstrap >/dev/null || [ ! -f "$keyring" ]; then
    command -v apt-get >/dev/null || die "debootstrap is missing and there is no apt-get to install it"
    say "installing debootstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap debian-archive-keyring
  fi
  command -v debootstrap >/dev/null || die "debootstrap could not be installed"
  [ -f "/usr/share/debootstrap/scripts/$suite" ] || die "this debootstrap does not know Debian $suite; update it"
  mkdir -p "$root"
  made_root=1
  opts=$(findmnt -n -o OPTIONS -T "$root")
  case ",$opts," in
    *,noexec,*|*,nodev,*) die "$root is on a filesystem mounted noexec or nodev ($opts); pick another --root" ;;
  esac
  say "debootstrap $suite (minbase) into $root from ${mirror:-the default mirror of debootstrap}"
  t0=$(date +%s)
  if ! http_proxy=${proxy:-${http_proxy:-}} https_proxy=${proxy_s:-${https_proxy:-}} \
      debootstrap --variant=minbase --include=git,ca-certificates --keyring="$keyring" \
      "$suite" "$root" ${mirror:+"$mirror"}; then
    [ -f "$root/debootstrap/debootstrap.log" ] && tail -n 30 "$root/debootstrap/debootstrap.log" >&2
    die "debootstrap failed (see above)"
  fi
  say "debootstrap took $(( $(date +%s) - t0 ))s"
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' "$root/etc/apt/sources.list")
fi

# ---- the root's configuration, done again on --reuse ------------------------------------------
# The suites a Debian 12 installation has: the release, its updates, and its security archive
# when this machine knows where that is.
{
  echo "deb $mirror $suite main"
  echo "deb $mirror $suite-updates main"
  [ -z "$security" ] || echo "deb $security $suite-security main"
} > "$root/etc/apt/sources.list"
if [ -n "$apt_reach" ]; then
  printf '%s\n' "// from the machine that made this root: how its apt reaches the mirror" "$apt_reach" \
    > "$root/etc/apt/apt.conf.d/00quellix-fresh-check"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# An installed system has these; minbase does not, and tests talk to localhost.
if ! grep -qs '^127\.0\.0\.1[[:space:]].*localhost' "$root/etc/hosts"; then
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(uname -n)" > "$root/etc/hosts"
fi
# No init runs in a chroot: a service a package would start (dbus, say) would only outlive the
# run and keep its mounts busy.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
touch "$marker"

# ---- mounts ---------------------------------------------------------------------------------------
# The root is made a mount point of its own, as / is on a machine: unshare --mount (the tests'
# private mount namespaces) cannot change the propagation of a / that is only a folder. Private,
# so that nothing mounted in it shows up anywhere else.
add_mount "$root" --bind "$root"
mount --make-private "$root"
add_mount "$root/proc" -t proc proc
add_mount "$root/sys" -t sysfs sysfs
add_mount "$root/dev" --bind /dev
add_mount "$root/dev/pts" --bind /dev/pts
# A /dev/shm of its own: POSIX shared memory and semaphores (Python's multiprocessing) need one,
# and the host's should not see the tests'.
add_mount "$root/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev shm
# /tmp stays the root's own folder on disk, as on a Debian 12 installation; only an earlier
# run's leftovers go.
find "$root/tmp" -mindepth 1 -xdev -delete

# ---- the clean clone, made with the root's own git ---------------------------------------------
src=$root/mnt/quellix-src
add_mount "$src" --bind "$git_dir"
mount -o remount,bind,ro "$src"
rm -rf --one-file-system -- "$root/root/quellix"

# The environment of a root login on a new machine; OPENBLAS_* go along because on some
# processors they are set machine-wide for OpenBLAS's sake, which is this machine's, not ours.
env_in=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM="${TERM:-dumb}"
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
while IFS= read -r v; do env_in+=("$v"); done < <(env | grep -E '^OPENBLAS_[A-Z0-9_]*=' || true)
# In the background and waited for, so that a signal to this script is acted on at once rather
# than after the command: bash runs a trap only between commands. Such a job would start with
# SIGINT and SIGQUIT ignored and /dev/null as input; the commands get what a terminal gives.
exec 3<&0
in_root() {
  ( trap - INT QUIT; exec env -i "${env_in[@]}" chroot "$root" /bin/bash -c "$1" ) <&3 3<&- &
  wait "$!"
}

say "cloning commit ${head:0:12}${branch:+ ($branch)} into /root/quellix"
checkout="checkout -q --detach $head"
[ -z "$branch" ] || checkout="checkout -q -B $branch $head"
in_root "git clone -q --no-hardlinks --no-checkout /mnt/quellix-src /root/quellix &&
         git -C /root/quellix $checkout"
umount "$src"
unset 'mounted[-1]'

# ---- the README's commands --------------------------------------------------------------------
fmt() { printf '%dm %02ds' $(( $1 / 60 )) $(( $1 % 60 )); }
results=()
failed=0
for cmd in ./scripts/run-sample.sh ./scripts/test.sh; do
  say "---- $cmd (in $root, /root/quellix) ----"
  t0=$(date +%s)
  if in_root "cd /root/quellix && $cmd"; then rc=0; else rc=$?; fi
  took=$(( $(date +%s) - t0 ))
  status=PASS
  [ "$rc" -eq 0 ] || { status="FAIL (exit $rc)"; failed=1; }
  results+=("$(printf '%-26s %-15s %s' "$cmd" "$status" "$(fmt "$took")")")
  say "$cmd took $(fmt "$took") (exit $rc)"
done

say "---- summary (commit ${head:0:12}, Debian $suite from $mirror) ----"
for r in "${results[@]}"; do say "$r"; done
if [ "$failed" = 0 ]; then say "PASS"; else say "FAIL"; fi
exit "$failed"
