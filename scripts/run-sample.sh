#!/usr/bin/env bash
# Runs the container built in build folder $1 on its bundled sample application.
set -euo pipefail
build="${1:-build/release}"
exec "$build/app/vyrcc" "${@:2}"
