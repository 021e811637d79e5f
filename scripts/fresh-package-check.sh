#!/usr/bin/env bash
# Installs a built .deb on the fresh Debian 12 root that scripts/fresh-machine.sh made, as a
# user would (apt-get install ./FILE), and checks it there: both manual pages render, the
# desktop entry and the AppStream metadata validate, the tool, the Standalone and both
# bundles (installed, and copied alone into a user's folder) find the package's one ONNX
# Runtime, lv2ls lists the plug-in, the tool transcribes the example, the Standalone starts
# under Xvfb, and a purge leaves nothing of the package behind. What it installs is purged
# again at the end. Needs root.
#
#   scripts/fresh-package-check.sh FOLDER DEB
set -euo pipefail

folder="${1:?give the folder that scripts/fresh-machine.sh made}"
deb="${2:?give the .deb to install}"
root="$(realpath -m "$folder")/root"
[[ "$(id -u)" -eq 0 ]] || { echo "fresh-package-check: needs root (chroot)" >&2; exit 2; }
[[ -x "$root/usr/bin/apt-get" && -d "$root/opt/tonescribe" ]] || {
    echo "fresh-package-check: run scripts/fresh-machine.sh $folder first" >&2; exit 2; }

cp "$deb" "$root/tmp/tonescribe.deb"
cat > "$root/tmp/fresh-package-check" <<'CHECK'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAILED: $*"; exit 1; }
# What the check installs goes again at its end, so the root stays as fresh as it was.
dpkg-query -W -f='${Package}\n' | sort > /tmp/packages-before
leave_as_found() {
    dpkg-query -W -f='${Package}\n' | sort | comm -13 /tmp/packages-before - | xargs -r apt-get purge -y -q > /dev/null
}
trap leave_as_found EXIT
apt-get install -y -q /tmp/tonescribe.deb > /tmp/install.log 2>&1 || { tail /tmp/install.log; fail "install"; }
grep -E "^(Need to get|After this)" /tmp/install.log || true
apt-get install -y -q --no-install-recommends man-db desktop-file-utils appstream lilv-utils xvfb xauth > /dev/null 2>&1
for page in tonescribe tonescribe-standalone; do
    [[ "$(man -l "/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -c .)" -gt 10 ]] || fail "man page $page"
done
desktop-file-validate /usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/*.xml > /dev/null || fail "AppStream metadata"
ls /usr/share/icons/hicolor/*/apps/tonescribe.* > /dev/null || fail "icons"
[[ "$(find / -xdev -name 'libonnxruntime.so*' -type f | wc -l)" -eq 1 ]] || fail "not one ONNX Runtime"
mkdir -p /root/.lv2 /root/.vst3
cp -r /usr/lib/lv2/Tonescribe.lv2 /root/.lv2/
cp -r /usr/lib/vst3/Tonescribe.vst3 /root/.vst3/
for binary in /usr/bin/tonescribe /usr/bin/tonescribe-standalone /usr/lib/lv2/Tonescribe.lv2/*.so \
    /usr/lib/vst3/Tonescribe.vst3/Contents/x86_64-linux/*.so /root/.lv2/Tonescribe.lv2/*.so \
    /root/.vst3/Tonescribe.vst3/Contents/x86_64-linux/*.so; do
    grep -q "libonnxruntime.so.1 => /.*tonescribe/libonnxruntime.so.1" <<< "$(ldd "$binary")" || fail "$binary: no ONNX Runtime"
done
grep -q tonescribe <<< "$(lv2ls)" || fail "lv2ls"
[[ "$(LV2_PATH=/root/.lv2 lv2ls | grep -c tonescribe)" -eq 1 ]] || fail "lv2ls of the copied bundle"
(cd /tmp && tonescribe -q -o /tmp/example.mid /opt/tonescribe/examples/example.ogg) || fail "tool"
[[ -s /tmp/example.mid ]] || fail "no MIDI file"
status=0
timeout 8 xvfb-run -a tonescribe-standalone > /tmp/standalone.log 2>&1 || status=$?
[[ $status -eq 124 ]] || { cat /tmp/standalone.log; fail "the Standalone ended by itself ($status)"; }
apt-get purge -y -q tonescribe > /dev/null
[[ -z "$(find /usr -xdev -iname '*tonescribe*' 2>/dev/null | head -1)" ]] || fail "purge left files"
echo "fresh-package-check: all passed"
CHECK

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
trap 'umount -R "$root/proc" "$root/dev" "$root/sys" 2>/dev/null || true' EXIT
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash /tmp/fresh-package-check
