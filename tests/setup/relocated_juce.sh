#!/usr/bin/env bash
# relocated_juce.sh JUCE_COPY WORK: copies the unpacked JUCE into WORK/moved and configures a
# small project against the copy. Every path that JUCE's CMake package gives must lie inside
# the copy, and no file of the package may name the folder it was unpacked in.
set -euo pipefail
source_copy="$(cd "$1" && pwd)"
work="$2"
rm -rf "$work"
mkdir -p "$work/project"
cp -a "$source_copy" "$work/moved"
moved="$work/moved"
cmake_dir="$moved/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5"

if grep -rlF "$source_copy" "$cmake_dir"; then
    echo "FAIL: the files above name the folder JUCE was unpacked in ($source_copy)"
    exit 1
fi

cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(relocated LANGUAGES CXX)
find_package(JUCE 7.0.5 CONFIG REQUIRED PATHS "$cmake_dir" NO_DEFAULT_PATH)
get_target_property(_aide juce::juceaide IMPORTED_LOCATION)
get_target_property(_lv2 juce::juce_lv2_helper IMPORTED_LOCATION_NONE)
message(STATUS "modules=\${JUCE_MODULES_DIR}")
message(STATUS "juceaide=\${_aide}")
message(STATUS "lv2helper=\${_lv2}")
CMAKE
log="$work/configure.log"
cmake -S "$work/project" -B "$work/project/build" > "$log" 2>&1 || { cat "$log"; exit 1; }

failures=0
for key in modules juceaide lv2helper; do
    value="$(sed -n "s/^-- $key=//p" "$log")"
    echo "$key: $value"
    [[ "$value" == "$moved/"* && -e "$value" ]] || { echo "FAIL: $key is not inside the moved copy"; failures=$((failures + 1)); }
done
[[ $failures -eq 0 ]] && echo "PASS: the moved copy refers only to itself"
exit $failures
