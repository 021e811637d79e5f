#!/usr/bin/env bash
# Runs one of the README's commands on a fresh Debian 12 root, as a new user's machine would:
# debootstrap's minimal system with git, a clone of this repository's current branch, then
# the command inside a chroot. Prints what apt downloaded. Needs root, debootstrap and the
# network; the root stays in the folder for a look afterwards.
#
#   scripts/fresh-machine.sh FOLDER [COMMAND]     COMMAND defaults to ./scripts/run.sh
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="${1:?give an empty folder for the fresh root}"
command="${2:-./scripts/run.sh}"
root="$(realpath -m "$folder")/root"

if [[ "$(id -u)" -ne 0 ]]; then
    echo "fresh-machine: needs root (debootstrap, chroot)" >&2
    exit 2
fi
command -v debootstrap >/dev/null || { echo "fresh-machine: apt-get install debootstrap" >&2; exit 2; }

if [[ ! -x "$root/usr/bin/git" ]]; then
    debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$root" http://deb.debian.org/debian
    cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null && rm -f "$root/etc/apt/sources.list" || true
    # The machine's own certificate authorities (a proxy's, for instance) go along.
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
    chroot "$root" update-ca-certificates >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
rm -rf "$root/opt/tonescribe"
git clone -q --branch "$(git -C "$repo" rev-parse --abbrev-ref HEAD)" "$repo" "$root/opt/tonescribe"
before="$(du -sb "$root/var/cache/apt/archives" | cut -f1)"

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
trap 'umount -R "$root/proc" "$root/dev" "$root/sys" 2>/dev/null || true' EXIT
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt TONESCRIBE_JOBS="${TONESCRIBE_JOBS:-4}" \
    bash -c "cd /opt/tonescribe && $command" || status=$?
after="$(du -sb "$root/var/cache/apt/archives" | cut -f1)"
echo "fresh-machine: '$command' exited $status; apt downloaded $(( (after - before) / 1000000 )) MB of packages"
exit $status
