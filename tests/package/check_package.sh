#!/usr/bin/env bash
# Checks of the Debian package, one per ctest test: check_package.sh build|contents|lintian|
# desktop|copied_bundles|tool|python|vst3_ardour|lv2_info|lv2_validate|lv2_jalv. `build` makes the package with cpack and unpacks it into
# $TONESCRIBE_PACKAGE_WORK/root; the others run what that root holds. Exit 77: a host is missing.
set -euo pipefail

build="$TONESCRIBE_BUILD_DIR"
work="$TONESCRIBE_PACKAGE_WORK"
root="$work/root"
deb="$work/cpack/$TONESCRIBE_PACKAGE_FILE"
uri="$TONESCRIBE_LV2_URI"
vst3="$root/usr/lib/vst3/Tonescribe.vst3"
lv2="$root/usr/lib/lv2/Tonescribe.lv2"
private=usr/lib/x86_64-linux-gnu/tonescribe

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_file() { [[ -f "$root/$1" ]] || fail "the package lacks /$1"; }
runpath_of() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
need() { command -v "$1" >/dev/null 2>&1 || { echo "SKIP: $1 is not installed (scripts/setup.sh --tests)"; exit 77; }; }
scratch() { local folder="$work/$1"; rm -rf "$folder"; mkdir -p "$folder"; echo "$folder"; }

case "$1" in
build)
    rm -rf "$work"
    mkdir -p "$work"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" > "$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; exit 1; }
    [[ -f "$deb" ]] || { echo "FAIL: cpack wrote no $TONESCRIBE_PACKAGE_FILE"; ls "$work/cpack"; exit 1; }
    dpkg-deb -x "$deb" "$root"
    echo "unpacked $deb into $root"
    ;;

contents)
    for file in usr/bin/tonescribe usr/bin/tonescribe-standalone "$private/libonnxruntime.so.1" \
        usr/lib/vst3/Tonescribe.vst3/Contents/x86_64-linux/Tonescribe.so \
        usr/lib/lv2/Tonescribe.lv2/libTonescribe.so \
        usr/lib/lv2/Tonescribe.lv2/manifest.ttl usr/lib/lv2/Tonescribe.lv2/dsp.ttl \
        usr/share/doc/tonescribe/copyright usr/share/doc/tonescribe/changelog.gz \
        usr/share/man/man1/tonescribe.1.gz usr/share/man/man1/tonescribe-standalone.1.gz \
        usr/share/applications/org.tonescribe.Tonescribe.desktop \
        usr/share/metainfo/org.tonescribe.Tonescribe.metainfo.xml \
        usr/share/icons/hicolor/scalable/apps/tonescribe.svg \
        usr/share/bash-completion/completions/tonescribe; do
        expect_file "$file"
    done
    for size in 16 24 32 48 64 128 256 512; do
        expect_file "usr/share/icons/hicolor/${size}x$size/apps/tonescribe.png"
    done
    # One copy of ONNX Runtime, shared by the programs and both bundles.
    copies="$(find "$root" -name 'libonnxruntime*' | sed "s|^$root/||")"
    [[ "$copies" == "$private/libonnxruntime.so.1" ]] || fail "ONNX Runtime is not there once: $copies"
    # No maintainer scripts: the private library folder needs no ldconfig.
    scripts="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'postinst|postrm|preinst|prerm' || true)"
    [[ -z "$scripts" ]] || fail "the package has maintainer scripts: $scripts"
    grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
        "$root/usr/share/doc/tonescribe/copyright" || fail "the copyright file is not in Debian's format"

    control="$(dpkg-deb -f "$deb" Package Version Architecture Depends)"
    echo "$control"
    grep -qx "Package: tonescribe" <<< "$control" || fail "package name"
    grep -qx "Version: ${TONESCRIBE_PACKAGE_FILE#tonescribe_}" <<< "$control" ||
        grep -q "^Version: $(sed 's/tonescribe_\([^_]*\)_.*/\1/' <<< "$TONESCRIBE_PACKAGE_FILE")$" <<< "$control" ||
        fail "package version"
    grep -qx "Architecture: amd64" <<< "$control" || fail "architecture"
    depends="$(grep '^Depends:' <<< "$control")"
    # From dpkg-shlibdeps (linked libraries) and the list of libraries JUCE opens at run time.
    for package in libc6 libstdc++6 libasound2 libfreetype6 libflac12 libvorbis0a libx11-6 libxrandr2; do
        grep -q "\b$package\b" <<< "$depends" || fail "Depends lacks $package"
    done
    grep -qi onnxruntime <<< "$depends" && fail "Depends names ONNX Runtime, which travels inside"
    # --tempo auto uses the tool's own beat tracker: aubio (and the FFmpeg it pulls in) is not asked for.
    grep -q "\blibaubio" <<< "$depends $(dpkg-deb -f "$deb" Recommends)" && fail "the package asks for aubio, which nothing uses"

    # Run paths: the bundles look in themselves, in the private folder beside them and in the
    # package's place (for a bundle copied out of it); bin/ in the private folder; no build path.
    declare -A want=(
        ["$vst3/Contents/x86_64-linux/Tonescribe.so"]="\$ORIGIN:\$ORIGIN/../../../../x86_64-linux-gnu/tonescribe:/$private"
        ["$lv2/libTonescribe.so"]="\$ORIGIN:\$ORIGIN/../../x86_64-linux-gnu/tonescribe:/$private"
        ["$root/usr/bin/tonescribe"]='$ORIGIN/../lib/x86_64-linux-gnu/tonescribe'
        ["$root/usr/bin/tonescribe-standalone"]='$ORIGIN:$ORIGIN/../lib/x86_64-linux-gnu/tonescribe'
    )
    for elf in "${!want[@]}"; do
        got="$(runpath_of "$elf")"
        [[ "$got" == "${want[$elf]}" ]] || fail "run path of ${elf#"$root"} is '$got', not '${want[$elf]}'"
        grep -qF "$build" <<< "$(readelf -d "$elf")" && fail "${elf#"$root"} names the build folder"
        # Every library resolves, ONNX Runtime from inside the unpacked package.
        libraries="$(env -u LD_LIBRARY_PATH ldd "$elf")"
        grep -q "not found" <<< "$libraries" && fail "${elf#"$root"}: $(grep 'not found' <<< "$libraries")"
        grep -q "libonnxruntime.so.1 => $root/" <<< "$libraries" ||
            fail "${elf#"$root"} does not take ONNX Runtime from the package: $(grep onnxruntime <<< "$libraries")"
        # Hardened as Debian's packages are, and stripped.
        dynamic="$(readelf -d "$elf")"
        grep -q "BIND_NOW\|FLAGS_1.*NOW" <<< "$dynamic" || fail "${elf#"$root"} is not linked with -z now"
        grep -q GNU_RELRO <<< "$(readelf -l "$elf")" || fail "${elf#"$root"} has no RELRO segment"
        grep -q "Type:.*DYN" <<< "$(readelf -h "$elf")" || fail "${elf#"$root"} is not position-independent"
        symbols="$(nm -D "$elf")"
        grep -q __stack_chk_fail <<< "$symbols" || fail "${elf#"$root"} has no stack protector"
        grep -q "_chk@" <<< "$symbols" || fail "${elf#"$root"} calls no fortified function"
        grep -q "\.symtab" <<< "$(readelf -S "$elf")" && fail "${elf#"$root"} is not stripped"
    done
    ;;

lintian)
    # Lintian's errors, less those about the libraries inside ONNX Runtime's prebuilt library
    # (its own copies of curl and mbedtls, which the README explains).
    need lintian
    report="$(lintian --pedantic "$deb" 2>&1 | grep -v "^running with root privileges" || true)"
    echo "$report"
    errors="$(grep '^E:' <<< "$report" | grep -v "embedded-library .* \[$private/libonnxruntime.so.1\]" || true)"
    [[ -z "$errors" ]] || fail "lintian: $errors"
    ;;

desktop)
    # The manual pages render; the desktop entry and the AppStream data are valid.
    need desktop-file-validate
    need appstreamcli
    for page in tonescribe tonescribe-standalone tonescribe-dask; do
        text="$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1)" || fail "man -l $page.1.gz"
        grep -q "^NAME" <<< "$text" || fail "the manual page of $page has no NAME section"
        grep -qi "warning" <<< "$text" && fail "man warns about $page.1: $(grep -i warning <<< "$text")"
    done
    desktop-file-validate "$root/usr/share/applications/org.tonescribe.Tonescribe.desktop" ||
        fail "desktop-file-validate"
    appstreamcli validate --no-net "$root/usr/share/metainfo/org.tonescribe.Tonescribe.metainfo.xml" ||
        fail "appstreamcli validate"
    grep -qx "Exec=tonescribe-standalone" "$root/usr/share/applications/org.tonescribe.Tonescribe.desktop" ||
        fail "the desktop entry does not start the packaged Standalone"
    ;;

copied_bundles)
    # A user copies the installed bundles into ~/.vst3 and ~/.lv2: they still find the
    # package's ONNX Runtime. The package's private folder is laid over the system's library
    # folder in a mount namespace of this test alone, as if the package were installed.
    command -v unshare > /dev/null || { echo "SKIP: unshare is missing"; exit 77; }
    home="$(scratch copied-home)"
    mkdir -p "$home/.vst3" "$home/.lv2"
    cp -a "$vst3" "$home/.vst3/"
    cp -a "$lv2" "$home/.lv2/"
    modules=("$home/.vst3/Tonescribe.vst3/Contents/x86_64-linux/Tonescribe.so" "$home/.lv2/Tonescribe.lv2/libTonescribe.so")
    for module in "${modules[@]}"; do
        grep -q "libonnxruntime.so.1 => not found" <<< "$(env -u LD_LIBRARY_PATH ldd "$module")" ||
            echo "note: ONNX Runtime is found without the package: $(ldd "$module" | grep onnx)"
    done
    lower="$root/usr/lib/x86_64-linux-gnu"
    if ! unshare --mount true 2> /dev/null; then
        echo "SKIP: no mount namespace here"
        exit 77
    fi
    result="$(unshare --mount bash -c '
        mount -t overlay overlay -o "lowerdir=$1:/usr/lib/x86_64-linux-gnu" /usr/lib/x86_64-linux-gnu || exit 77
        shift
        for module in "$@"; do env -u LD_LIBRARY_PATH ldd "$module" | grep onnxruntime; done' _ "$lower" "${modules[@]}")" ||
        { [[ $? -eq 77 ]] && { echo "SKIP: no overlay file system here"; exit 77; }; fail "ldd in the namespace"; }
    echo "$result"
    [[ "$(grep -c "libonnxruntime.so.1 => /$private/libonnxruntime.so.1" <<< "$result")" -eq 2 ]] ||
        fail "a copied bundle does not find the package's ONNX Runtime"
    if [[ -x /usr/lib/ardour7/ardour-vst3-scanner ]]; then
        scan="$(unshare --mount bash -c '
            mount -t overlay overlay -o "lowerdir=$1:/usr/lib/x86_64-linux-gnu" /usr/lib/x86_64-linux-gnu
            env LD_LIBRARY_PATH=/usr/lib/ardour7 HOME="$2" XDG_CACHE_HOME="$2/cache" \
                /usr/lib/ardour7/ardour-vst3-scanner -v -f "$2/.vst3/Tonescribe.vst3" 2>&1' _ "$lower" "$home")"
        grep -q 'Found Plugin: Tonescribe' <<< "$scan" || fail "Ardour's scanner did not load the copied bundle: $scan"
    fi
    ;;

tool)
    out="$(scratch tool-output)"
    version="$("$root/usr/bin/tonescribe" --version)"
    echo "$version"
    [[ "$version" == "tonescribe 0.1.0 (ONNX Runtime 1."* ]] || fail "--version printed '$version'"
    report="$("$root/usr/bin/tonescribe" transcribe "$TONESCRIBE_EXAMPLE" --out "$out")" || fail "transcribe exited $?"
    echo "$report"
    [[ "$report" == *" notes -> $out/example_TSTranscription.mid" ]] || fail "transcribe reported '$report'"
    [[ -s "$out/example_TSTranscription.mid" ]] || fail "no MIDI file written"
    ;;

python)
    # The module imports from the unpacked package alone, finds the package's ONNX Runtime through
    # its run path, and transcribes as the packaged tool does; the driver's command starts.
    packages="$root/usr/lib/python3/dist-packages"
    module="$(ls "$packages"/tonescribe/_tonescribe.cpython-*.so)" || fail "no native module in the package"
    got="$(runpath_of "$module")"
    [[ "$got" == '$ORIGIN/../../../x86_64-linux-gnu/tonescribe' ]] || fail "run path of the module is '$got'"
    grep -q "libonnxruntime.so.1 => $root/" <<< "$(env -u LD_LIBRARY_PATH ldd "$module")" ||
        fail "the module does not take ONNX Runtime from the package"
    grep -q "python3-numpy" <<< "$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks python3-numpy"
    grep -q "python3-distributed" <<< "$(dpkg-deb -f "$deb" Suggests)" || fail "Suggests lacks python3-distributed"
    [[ -z "$(dpkg-deb -f "$deb" Recommends)" ]] || fail "it recommends what apt would install for every user"
    out="$(scratch python-output)"
    "$root/usr/bin/tonescribe" transcribe "$TONESCRIBE_EXAMPLE" --out "$out" > /dev/null || fail "the packaged tool failed"
    env -u PYTHONPATH PYTHONPATH="$packages" PYTHONNOUSERSITE=1 "$TONESCRIBE_PYTHON" -c '
import sys, tonescribe
assert tonescribe.__file__.startswith(sys.argv[1]), tonescribe.__file__
sys.exit(tonescribe.transcribe(sys.argv[2]).to_midi() != open(sys.argv[3], "rb").read())' \
        "$packages" "$TONESCRIBE_EXAMPLE" "$out/example_TSTranscription.mid" || fail "the module's MIDI file is not the tool's"
    grep -qx '#!/usr/bin/python3' <<< "$(head -1 "$root/usr/bin/tonescribe-dask")" || fail "the driver's first line"
    grep -q "sys.path.insert" "$root/usr/bin/tonescribe-dask" && fail "the packaged driver names a build folder"
    driver_help="$(PYTHONPATH="$packages" PYTHONNOUSERSITE=1 "$TONESCRIBE_PYTHON" "$root/usr/bin/tonescribe-dask" --help)" ||
        fail "tonescribe-dask --help exited $?"
    grep -q -- "--scheduler" <<< "$driver_help" || fail "tonescribe-dask --help"
    ;;

vst3_ardour)
    scanner=/usr/lib/ardour7/ardour-vst3-scanner
    [[ -x "$scanner" ]] || { echo "SKIP: Ardour's VST3 scanner is not installed"; exit 77; }
    home="$(scratch ardour-home)"
    result="$(env LD_LIBRARY_PATH=/usr/lib/ardour7 HOME="$home" XDG_CACHE_HOME="$home/cache" "$scanner" -v -f "$vst3" 2>&1)"
    echo "$result"
    grep -q 'Found Plugin: Tonescribe' <<< "$result" &&
        grep -q 'name="Tonescribe" vendor="Tonescribe" category="Fx" version="0.1.0"' <<< "$result" ||
        fail "Ardour's scanner did not accept the packaged bundle"
    grep -q "ERROR\|Error:" <<< "$result" && fail "Ardour's scanner reported an error"
    ;;

lv2_info)
    need lv2info
    export LV2_PATH="$root/usr/lib/lv2"
    listed="$(lv2ls)"
    [[ "$listed" == "$uri" ]] || fail "lv2ls found '$listed' in the package, not $uri alone"
    info="$(lv2info "$uri")"
    echo "$info"
    grep -qE "^\s+Name:\s+Tonescribe$" <<< "$info" || fail "lv2info gives no name Tonescribe"
    grep -qE "^\s+Binary:\s+file://$lv2/libTonescribe.so$" <<< "$info" || fail "lv2info does not find the packaged binary"
    for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
        grep -qE "^\s+Symbol:\s+$port$" <<< "$info" || fail "lv2info lists no port $port"
    done
    description="$work/lv2info-description.ttl"
    lv2info -p "$description" "$uri" > /dev/null
    for parameter in MUTE AUDIO_LEVEL_DB MIDI_LEVEL_DB; do
        grep -q "patch#writable>.*<$uri:$parameter>\|^\s*<$uri:$parameter>" "$description" ||
            fail "lilv reads no writable parameter $parameter"
    done
    [[ "$(grep -c "<$uri:[A-Z_]*>" "$description")" -ge 6 ]] || fail "lilv reads fewer than three readable and writable parameters"
    ;;

lv2_validate)
    # The LV2 description against the LV2 specifications' own schema (lv2-dev and sordi).
    need lv2_validate
    need sord_validate
    report="$(lv2_validate "$lv2/manifest.ttl" "$lv2/dsp.ttl" "$lv2/ui.ttl" 2>&1)"
    grep -v '^Skipping\|^$' <<< "$report" || true
    grep -q "^error:\|^warning:" <<< "$report" && fail "lv2_validate found faults"
    grep -q 'foaf:homepage <https://tonescribe.org>' "$lv2/dsp.ttl" || fail "dsp.ttl names no author homepage"
    grep -q 'foaf:mbox <mailto:' "$lv2/dsp.ttl" || fail "dsp.ttl names no author mailbox"
    ;;

lv2_jalv)
    # jalv (lilv's JACK host) runs the plug-in on a JACK server without sound card; a sine from
    # jack_simple_client goes in, jack_rec records what goes in and what comes out. jalv lists
    # the plug-in's parameters but cannot set them (they are LV2 patch properties, not ports):
    # MUTE is switched off through a saved LV2 state instead, which jalv loads with -l.
    need jalv
    need jackd
    need jack_rec
    # A JACK server on a loaded machine without real-time scheduling drops cycles now and
    # then: up to three attempts, each one's failure printed.
    if [[ -z "${TONESCRIBE_JALV_ATTEMPT:-}" ]]; then
        for attempt in 1 2 3; do
            TONESCRIBE_JALV_ATTEMPT=$attempt timeout 90 bash "$0" lv2_jalv && exit 0
            echo "jalv attempt $attempt failed"
        done
        exit 1
    fi
    # JACK keeps a registry of its servers in /dev/shm, where servers that were killed stay
    # registered and, with enough of them, no new server starts: run in a private /dev/shm.
    if [[ -z "${TONESCRIBE_PRIVATE_SHM:-}" ]] && command -v unshare > /dev/null; then
        export TONESCRIBE_PRIVATE_SHM=1
        if unshare --mount --map-root-user true 2> /dev/null; then
            exec unshare --mount --map-root-user bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
        fi
    fi
    export LV2_PATH="$root/usr/lib/lv2"
    export JACK_DEFAULT_SERVER="tonescribe-package-$$" JACK_NO_AUDIO_RESERVATION=1
    logs="$(scratch jalv)"
    pids=()
    cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
    trap cleanup EXIT
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$logs/jackd.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
    jack_simple_client source "$JACK_DEFAULT_SERVER" > "$logs/source.log" 2>&1 &
    pids+=($!)

    # The state that the plug-in itself stores for MUTE off at unity gain: its parameter XML
    # in JUCE's binary form, in JUCE's base-64 text, under the key JUCE's LV2 wrapper reads.
    mkdir -p "$logs/unmuted"
    "$TONESCRIBE_PYTHON" - "$uri" "$logs/unmuted" <<'PYTHON'
import pathlib, struct, sys
uri, folder = sys.argv[1], pathlib.Path(sys.argv[2])
xml = (b'<PARAMETERS><PARAM id="MUTE" value="0"/><PARAM id="AUDIO_LEVEL_DB" value="0"/>'
       b'<PARAM id="MIDI_LEVEL_DB" value="0"/></PARAMETERS>')
block = struct.pack("<II", 0x21324356, len(xml)) + xml + b"\0"
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(block, "little")
text = f"{len(block)}." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6))
prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
(folder / "manifest.ttl").write_text(prefixes + "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                                     f"<state.ttl> a pset:Preset ; lv2:appliesTo <{uri}> ; rdfs:seeAlso <state.ttl> .\n")
(folder / "state.ttl").write_text(prefixes + "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                                  f'<> a pset:Preset ; lv2:appliesTo <{uri}> ;\n'
                                  f'    state:state [ <{uri}:StateString> "{text}" ] .\n')
PYTHON

    connect() {
        for _ in $(seq 100); do
            jack_connect "$1" "$2" 2>/dev/null && return 0
            jack_lsp -c 2>/dev/null | grep -A1 -x "$1" | grep -q -x "   $2" && return 0
            sleep 0.1
        done
        echo "FAIL: jack_connect $1 $2"
        cat "$logs"/*.log
        exit 1
    }
    set -E
    trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"; cat "$logs"/*.log 2>/dev/null' ERR

    # run NAME [jalv options]: one jalv instance, one second recorded into NAME.wav, its console
    # output (after the command "controls") in NAME.log.
    run() {
        local name="$1"
        shift
        rm -f "$logs/console"
        mkfifo "$logs/console"
        stdbuf -oL -eL jalv -x -n "$name" "$@" "$uri" < "$logs/console" > "$logs/$name.log" 2>&1 &
        local jalv_pid=$!
        pids+=("$jalv_pid")
        # Read-write: opening never blocks, and a writer stays even if jalv goes.
        exec 3<> "$logs/console"
        for _ in $(seq 200); do
            ports="$(jack_lsp 2>/dev/null || true)"
            grep -q "^$name:audio_out_2$" <<< "$ports" && grep -q "^source:output2$" <<< "$ports" && break
            sleep 0.1
        done
        echo "controls" >&3
        # On a loaded machine the ports may show before the clients accept connections.
        connect source:output1 "$name:audio_in_1"
        connect source:output2 "$name:audio_in_2"
        timeout 30 jack_rec -f "$logs/$name.wav" -d 1 -b 16 source:output1 source:output2 "$name:audio_out_1" "$name:audio_out_2" \
            > "$logs/jack_rec.log" 2>&1 || fail "jack_rec could not record $name"
        exec 3>&-
        kill "$jalv_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
        cat "$logs/$name.log"
    }
    run muted
    run unmuted -l "$logs/unmuted"
    for parameter in MUTE AUDIO_LEVEL_DB MIDI_LEVEL_DB; do
        grep -q "_$parameter = " "$logs/muted.log" || fail "jalv lists no parameter $parameter"
    done
    "$TONESCRIBE_PYTHON" - "$logs/muted.wav" "$logs/unmuted.wav" <<'PYTHON' || fail "the plug-in's output under jalv"
import array, sys, wave
def channels(path):
    with wave.open(path) as recording:
        assert recording.getnchannels() == 4, recording.getnchannels()
        samples = array.array("h", recording.readframes(recording.getnframes()))
    return [samples[i::4] for i in range(4)]
muted, unmuted = channels(sys.argv[1]), channels(sys.argv[2])
for name, recording in ("muted", muted), ("unmuted", unmuted):
    peaks = [max(abs(s) for s in channel) for channel in recording]
    print(f"{name}: peaks in, in, out, out: {peaks}, frames: {len(recording[0])}")
    assert len(recording[0]) >= 40000, "less than a second recorded"
    assert min(peaks[:2]) > 3000, "the source played no sine"
# MUTE is on when the plug-in starts: a sine in, silence out.
assert max(max(abs(s) for s in muted[i]) for i in (2, 3)) == 0, "muted output is not silent"
# MUTE off at unity gain: every sample comes out as it went in.
# The saved state reaches the plug-in after it started; on a loaded machine jack_rec may catch
# the last muted cycles of that, so the first four cycles (1024 frames) may still be silent.
differing = [[j for j, (a, b) in enumerate(zip(unmuted[i], unmuted[i + 2])) if a != b] for i in range(2)]
print("unmuted: samples that differ from the input, left and right:", [len(d) for d in differing],
      "last at", [d[-1] if d else None for d in differing])
for i in range(2):
    late = [j for j in differing[i] if j >= 1024 or unmuted[i + 2][j] != 0]
    assert not late, f"unmuted output differs from the input at {late[:5]}"
PYTHON
    ;;

*)
    echo "unknown check '$1'" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "passed"
