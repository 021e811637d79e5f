#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build and run Tonescribe: the packages of
# scripts/apt-packages.txt, JUCE (unpacked into .deps/) and the npm packages of package-lock.json.
#   --tests     also what the tests and the training need (scripts/apt-packages-*.txt)
#   --windows   also the Windows cross toolchain and Wine (scripts/apt-packages-windows.txt)
#   --dry-run   installs nothing: prints how many Debian packages are missing and what apt
#               would download for them (JUCE's two packages apart), then stops
# Idempotent: a second run changes nothing. Needs root (or sudo).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

lists=("$repo/scripts/apt-packages.txt")
dry_run=0
for argument in "$@"; do
    case "$argument" in
        --tests) lists=("$repo"/scripts/apt-packages*.txt) ;;
        --windows) ;;
        --dry-run) dry_run=1 ;;
        *) echo "setup: unknown option '$argument' (--tests installs what the tests need too, --windows the Windows cross build, --dry-run shows what would be fetched)" >&2; exit 2 ;;
    esac
done

if [[ "$(id -u)" -ne 0 ]]; then
    exec sudo --preserve-env=CI "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

mapfile -t packages < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${lists[@]}" | sort -u)

# The Windows cross toolchain and Wine (scripts/apt-packages-windows.txt) only with --windows.
windows_list="$repo/scripts/apt-packages-windows.txt"
mapfile -t packages < <(printf '%s\n' "${packages[@]}" \
    | grep -v -x -F -f <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$windows_list"))
if [[ " $* " == *" --windows "* ]]; then
    mapfile -t -O "${#packages[@]}" packages < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$windows_list")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if [[ $dry_run -eq 1 ]]; then
    # apt's own answer, dependencies included, for this machine's state: lines of
    # 'URI' FILE SIZE HASH for each package it would fetch.
    apt-get update -qq
    uris="$(apt-get install --print-uris -qq -y --no-install-recommends "${missing[@]}" | grep "^'" || true)"
    juce="$(apt-get download --print-uris -qq juce-modules-source="7.0.5+ds-1" juce-modules-source-data="7.0.5+ds-1" | grep "^'" || true)"
    count() { [[ -z "$1" ]] && echo 0 || wc -l <<< "$1"; }
    megabytes() { awk '{ total += $3 } END { printf "%.1f", total / 1e6 }' <<< "$1"; }
    echo "setup: would install ${#missing[@]} listed packages: $(count "$uris") Debian packages to fetch," \
        "$(megabytes "$uris") MB; JUCE's $(count "$juce") packages, $(megabytes "$juce") MB"
    exit 0
fi

if [[ ${#missing[@]} -gt 0 ]]; then
    echo "setup: installing ${missing[*]}"
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# JUCE 7.0.5: Debian's package, unpacked into the repository instead of installed. Installing
# it would pull in the WebKitGTK, GTK 3 and OpenGL development packages (about 160 MB to
# download) for the web view and OpenGL modules, which Tonescribe does not build; the -dev
# libraries that it does link are in apt-packages.txt. The CMake package's absolute paths are
# pointed at the unpacked copy, which the top CMakeLists.txt looks for first.
juce_version="7.0.5+ds-1"
juce_prefix="$repo/.deps/juce-7.0.5"
juce_stamp="$juce_prefix/.unpacked"
# Mends of JUCE's own faults, applied in name order to the unpacked modules; each file says
# what it mends. A change to the set unpacks JUCE afresh.
juce_patches=("$repo"/scripts/juce-patches/*.patch)
[[ -e "${juce_patches[0]}" ]] || juce_patches=()
juce_patch_sum="$(cat /dev/null "${juce_patches[@]}" | sha256sum | cut -d' ' -f1)"
juce_want="$juce_version $juce_patch_sum"
if [[ ! -f "$juce_stamp" || "$(cat "$juce_stamp")" != "$juce_want" ]]; then
    echo "setup: unpacking juce-modules-source $juce_version into .deps/"
    downloads="$(mktemp -d)"
    trap 'rm -rf "$downloads"' EXIT
    chmod 755 "$downloads"
    chown _apt "$downloads" 2>/dev/null || true
    juce_debs=("juce-modules-source=$juce_version" "juce-modules-source-data=$juce_version")
    if ! (cd "$downloads" && apt-get download -q "${juce_debs[@]}"); then
        apt-get update -q
        (cd "$downloads" && apt-get download -q "${juce_debs[@]}")
    fi
    # The files the last set of patches changed: unpacked again they keep the package's old
    # times, and a build would not see that they changed back.
    juce_touched=()
    if [[ -f "$juce_prefix/.patched-files" ]]; then
        mapfile -t juce_touched < "$juce_prefix/.patched-files"
    fi
    rm -rf "$juce_prefix"
    mkdir -p "$juce_prefix"
    for deb in "$downloads"/*.deb; do
        dpkg-deb -x "$deb" "$juce_prefix"
    done
    # The CMake package names /usr throughout: point it at its own folder, found from where
    # CMake reads it, so a copied or moved tree builds against its own copy.
    juce_cmake="$juce_prefix/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5"
    for juce_file in JUCEConfig.cmake LV2_HELPER-none.cmake; do
        sed -i -e 's|"/usr|"${_tonescribe_juce_usr}|g' "$juce_cmake/$juce_file"
        sed -i -e '1i get_filename_component(_tonescribe_juce_usr "${CMAKE_CURRENT_LIST_DIR}/../../../.." ABSOLUTE)' \
            "$juce_cmake/$juce_file"
    done
    for juce_patch in "${juce_patches[@]}"; do
        echo "setup: applying $(basename "$juce_patch")"
        patch --quiet --forward -p1 -d "$juce_prefix/usr/share/juce" < "$juce_patch"
        juce_touched+=($(sed -n 's|^+++ b/\([^[:space:]]*\).*|usr/share/juce/\1|p' "$juce_patch"))
    done
    for juce_file in "${juce_touched[@]}"; do
        [[ -f "$juce_prefix/$juce_file" ]] && touch "$juce_prefix/$juce_file"
    done
    printf '%s\n' "${juce_touched[@]}" | sort -u > "$juce_prefix/.patched-files"
    echo "$juce_want" > "$juce_stamp"
fi

# npm packages, pinned by package-lock.json, installed into the repository.
stamp="$repo/node_modules/.tonescribe-lock.sha256"
want="$(sha256sum "$repo/package-lock.json" | cut -d' ' -f1)"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    echo "setup: npm ci"
    (cd "$repo" && npm ci --ignore-scripts --no-audit --no-fund)
    echo "$want" > "$stamp"
fi

# Files created as root in the repository belong to whoever owns the checkout.
owner="$(stat -c '%u:%g' "$repo")"
if [[ "$owner" != "0:0" ]]; then
    chown -R "$owner" "$repo/node_modules" "$repo/.deps"
fi

echo "setup: done"
