#!/bin/sh
# Writes each argument after the first in brackets to the file the first one names.
out="$1"
shift
for a in "$@"; do printf "[%s]" "$a"; done > "$out"
