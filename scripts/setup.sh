#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build and run Tonescribe: the packages of
# scripts/apt-packages.txt and the npm packages of package-lock.json.
#   --tests     also what the tests and the training need (scripts/apt-packages-*.txt)
#   --windows   also the Windows cross toolchain and Wine (scripts/apt-packages-windows.txt)
# Idempotent: a second run changes nothing. Needs root (or sudo).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

lists=("$repo/scripts/apt-packages.txt")
for argument in "$@"; do
    case "$argument" in
        --tests) lists=("$repo"/scripts/apt-packages*.txt) ;;
        --windows) ;;
        *) echo "setup: unknown option '$argument' (--tests installs what the tests need too, --windows the Windows cross build)" >&2; exit 2 ;;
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

if [[ ${#missing[@]} -gt 0 ]]; then
    echo "setup: installing ${missing[*]}"
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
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
    chown -R "$owner" "$repo/node_modules"
fi

echo "setup: done"
