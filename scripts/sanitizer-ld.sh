#!/usr/bin/env bash
# The linker for the ThreadSanitizer build: the VST3 module is linked with --no-undefined, but
# ThreadSanitizer's runtime lives in the executable that loads the module (it has no shared
# form), so the module's references to it must stay open until it is loaded.
args=()
for arg in "$@"; do
    [[ "$arg" == "--no-undefined" || "$arg" == "-z,defs" ]] && continue
    args+=("$arg")
done
exec /usr/bin/ld "${args[@]}"
