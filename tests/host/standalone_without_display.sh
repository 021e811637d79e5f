#!/usr/bin/env bash
# The Standalone application without a display: --help and --version answer on standard output
# and exit 0; a plain start says on standard error why it cannot open its window and exits 1,
# with DISPLAY unset and with a display that does not exist. Usage: standalone_without_display.sh APP
set -u
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
status=0

# expect CODE PATTERN-OF-STDOUT PATTERN-OF-STDERR -- ENV... APP ARGS...
expect () {
    local code="$1" out_pattern="$2" err_pattern="$3"
    shift 4
    local out err actual
    out="$(env HOME="$home" ORT_DISABLE_TELEMETRY=1 "$@" 2>"$home/stderr" </dev/null)"
    actual=$?
    err="$(cat "$home/stderr")"
    if [[ $actual -ne $code ]] || ! grep -qE "$out_pattern" <<<"$out" || ! grep -qE "$err_pattern" <<<"$err"; then
        echo "FAILED: $* gave exit $actual (wanted $code)"
        echo "  stdout: $out"
        echo "  stderr: $err"
        status=1
    else
        echo "ok: $* -> exit $actual"
    fi
}

expect 0 '^Usage: tonescribe-standalone' '^$' -- env -u DISPLAY "$app" --help
expect 0 '^Tonescribe 0\.1\.0$' '^$' -- env -u DISPLAY "$app" --version
expect 0 '^Tonescribe 0\.1\.0$' '^$' -- env DISPLAY=:31999 "$app" --version
expect 1 '^$' 'no display to open the window on \(DISPLAY is not set\)' -- env -u DISPLAY "$app"
expect 1 '^$' 'no display to open the window on \(cannot connect to DISPLAY :31999\)' -- env DISPLAY=:31999 "$app"
exit $status
