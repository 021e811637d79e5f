#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 bundle, the command-line tool, the headless host and the
# Windows test binary with MinGW-w64, from the same sources, options and embedded resources as
# the Linux build, and packs the bundle, the Standalone application and the tool into a zip with
# the licence texts. Needs the packages of
# scripts/apt-packages-windows.txt (`scripts/setup.sh --windows`) and the npm packages.
#
#   scripts/build-windows.sh
#
# TONESCRIBE_WINDOWS_BUILD_DIR (default build-windows/) and TONESCRIBE_JOBS override the folder
# and the parallelism. Outputs, below the build folder:
#   project/plugin/Tonescribe_artefacts/Release/VST3/Tonescribe.vst3   the bundle
#   project/tools/tonescribe_cli/tonescribe.exe                         the tool (ORT DLL beside it)
#   project/tools/headless_host/tonescribe-host.exe
#   project/plugin/Tonescribe_artefacts/Release/Standalone/Tonescribe.exe the Standalone
#   Tonescribe-<version>-windows-x64.zip                                all three, notes, licences
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${TONESCRIBE_WINDOWS_BUILD_DIR:-$repo/build-windows}")"
jobs="${TONESCRIBE_JOBS:-$(nproc)}"
prefix="$build/prefix"
project="$build/project"
juce_dir="${TONESCRIBE_JUCE_DIR:-$repo/.deps/juce-7.0.5/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5}"
[[ -d "$juce_dir" ]] || juce_dir=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build-windows: $tool is missing; run scripts/setup.sh --windows" >&2
        exit 1
    fi
done

"$repo/scripts/build-windows-prefix.sh" "$prefix"

cmake -S "$repo" -B "$project" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/WindowsCrossToolchain.cmake" \
    -DTONESCRIBE_WINDOWS_PREFIX="$prefix" -DTONESCRIBE_WINDOWS_LINK_PREFIX=ON \
    -DJUCE_DIR="$juce_dir" \
    -Dnlohmann_json_DIR="$prefix/share/cmake/nlohmann_json" \
    -DGTest_DIR="$prefix/lib/cmake/GTest" \
    -DTONESCRIBE_TEST_SUITES=windows -DTONESCRIBE_BUILD_BENCHMARKS=OFF
cmake --build "$project" --parallel "$jobs" \
    --target Tonescribe_VST3 Tonescribe_Standalone tonescribe tonescribe-host tonescribe_windows_tests

# The zip: the bundle as it goes into the VST3 folder, the Standalone and the tool each with its
# runtime, a note, and the licences: Tonescribe's (GPL-3, from JUCE), the notices of what ONNX
# Runtime contains and of what is compiled in, as the Debian package's copyright file gives them.
version="$(sed -n 's/^project(Tonescribe VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
stage="$build/zip"
zip="$build/Tonescribe-$version-windows-x64.zip"
rm -rf "$stage" "$zip"
mkdir -p "$stage/tonescribe" "$stage/Tonescribe Standalone" "$stage/licences"
cp -r "$project/plugin/Tonescribe_artefacts/Release/VST3/Tonescribe.vst3" "$stage/"
cp "$project/tools/tonescribe_cli/tonescribe.exe" "$project/tools/tonescribe_cli/onnxruntime.dll" "$stage/tonescribe/"
standalone="$project/plugin/Tonescribe_artefacts/Release/Standalone"
cp "$standalone/Tonescribe.exe" "$standalone/onnxruntime.dll" "$stage/Tonescribe Standalone/"
cp /usr/share/common-licenses/GPL-3 "$stage/licences/GPL-3.txt"
sed 's/$/\r/' "$repo/cmake/debian/copyright" > "$stage/licences/COPYRIGHT.txt"
cp "$repo/node_modules/com.github.asus4.onnxruntime/ThirdPartyNotices.txt" "$stage/licences/ONNX-Runtime-ThirdPartyNotices.txt"
cp "$repo/node_modules/@fontsource/montserrat/LICENSE" "$stage/licences/Montserrat-OFL.txt"
cp "$repo/node_modules/minimp3/LICENSE" "$stage/licences/minimp3.txt"
cat > "$stage/INSTALL.txt" <<EOF
Tonescribe $version for Windows x64

Plug-in: copy the folder Tonescribe.vst3 into C:\\Program Files\\Common Files\\VST3 and let
the host scan for plug-ins again. ONNX Runtime (onnxruntime.dll) travels inside the bundle.

Standalone application: "Tonescribe Standalone\\Tonescribe.exe" (keep onnxruntime.dll beside
it) opens the plug-in's window with the sound card's input and output.

Command-line tool: tonescribe\\tonescribe.exe transcribe FILE... (keep onnxruntime.dll beside
it); tonescribe.exe --help lists the options.

Licences: Tonescribe is distributed under the GNU General Public License version 3
(licences\\GPL-3.txt); licences\\COPYRIGHT.txt names what is compiled into it, and the other
files in licences\\ are the notices of ONNX Runtime, the Montserrat fonts and minimp3.

Both need the Microsoft Visual C++ 2015-2022 Redistributable (x64), which onnxruntime.dll is
built against; most Windows machines have it already.
EOF
(cd "$stage" && cmake -E tar cf "$zip" --format=zip Tonescribe.vst3 "Tonescribe Standalone" tonescribe licences INSTALL.txt)
echo "build-windows: $zip"
