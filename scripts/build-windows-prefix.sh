#!/usr/bin/env bash
# Cross-builds the static third-party libraries that the Windows build links and that Debian's
# JUCE does not bundle: libpng, libjpeg-turbo, FLAC, Ogg and Vorbis (from Debian's source
# packages), GoogleTest (from libgtest-dev's sources), plus a folder holding only the static
# zlib of libz-mingw-w64-dev. Needs the packages of scripts/apt-packages-windows.txt
# (`scripts/setup.sh --windows`).
#
#   scripts/build-windows-prefix.sh [PREFIX]     (default: build-windows/prefix)
#
# The sources are fetched with `apt-get source` through a private apt state of deb-src entries
# made from the machine's own Debian sources, so the machine's apt configuration is untouched.
# A finished prefix is kept: a second run does nothing until this script changes.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(realpath -m "${1:-$repo/build-windows/prefix}")"
jobs="${TONESCRIBE_JOBS:-$(nproc)}"
toolchain="$repo/cmake/WindowsCrossToolchain.cmake"
work="$prefix.work"
stamp="$prefix/.recipe.sha256"
want="$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -d' ' -f1)"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    echo "windows prefix: up to date in $prefix"
    exit 0
fi
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d" "$work/src"

# deb-src twins of the machine's Debian entries, in both source-list formats. The security
# archive is left out: its mirrors do not all serve source packages.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$list" ]] && grep -v 'debian-security' "$list" \
        | sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' >> "$work/apt/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$sources" ]] || continue
    awk -v RS= -v ORS='\n\n' '/debian/ && !/debian-security/' "$sources" \
        | sed 's/^Types:.*/Types: deb-src/' > "$work/apt/sources.list.d/$(basename "$sources")"
done
touch "$work/apt/sources.list"
apt_private=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "APT::Sandbox::User=$(id -un)")
echo "windows prefix: fetching Debian sources"
apt-get "${apt_private[@]}" -q update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; exit 1; }
(cd "$work/src" && apt-get "${apt_private[@]}" -q source --download-only libpng1.6 libjpeg-turbo flac libogg libvorbis \
    >"$work/apt-source.log" 2>&1) || { cat "$work/apt-source.log"; exit 1; }
(cd "$work/src" && for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done)

source_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

# cmake_static NAME SOURCE [OPTIONS...]: configure, build and install one CMake project.
cmake_static() {
    local name="$1" source="$2"
    shift 2
    echo "windows prefix: building $name"
    cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTONESCRIBE_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$work/$name.log" 2>&1 \
        && cmake --build "$work/build-$name" --parallel "$jobs" >>"$work/$name.log" 2>&1 \
        && cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 \
        || { tail -n 40 "$work/$name.log"; exit 1; }
}

# zlib: only the static library, in a folder of its own (see the toolchain file).
mkdir -p "$prefix/zlib" "$prefix/include"
cp /usr/x86_64-w64-mingw32/lib/libz.a "$prefix/zlib/"
cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$prefix/include/"
zlib=(-DZLIB_LIBRARY="$prefix/zlib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")

cmake_static png "$(source_dir libpng1.6)" "${zlib[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=OFF
cmake_static jpeg "$(source_dir libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF -DWITH_JAVA=OFF
cmake_static ogg "$(source_dir libogg)" -DINSTALL_DOCS=OFF
cmake_static vorbis "$(source_dir libvorbis)"
cmake_static flac "$(source_dir flac)" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
cmake_static gtest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON

# JUCE's JPEG reader, when it uses the system's library, includes the private jpegint.h too.
cp "$(source_dir libjpeg-turbo)/jpegint.h" "$prefix/include/"
# MinGW's rpcndr.h defines `boolean` as unsigned char as well; JUCE's JPEG reader includes the
# Windows headers first, so the guard would hide jpeglib's typedef inside JUCE's namespace.
python3 - "$prefix/include/jconfig.h" <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path).read()
text, count = re.subn(r"#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif[^\n]*\n", r"\1\n", text)
open(path, "w").write(text)
EOF
# The static FLAC library must not be declared as imported from a DLL by its users.
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"
grep -q FLAC__NO_DLL "$prefix/lib/pkgconfig/flac.pc"

# nlohmann JSON is header-only: its Debian CMake package, relocated into the prefix, so that
# its include folder is not the build machine's /usr/include.
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

rm -rf "$work"
echo "$want" > "$stamp"
echo "windows prefix: done in $prefix"
