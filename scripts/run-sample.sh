#!/usr/bin/env bash
# Runs the container built in build folder $1 on its bundled sample application (vyrcc.pkg
# beside the executable), with its log in "$1/run/vyrcc.log". The sample reports itself ready
# and ends with its own exit code; should it still run after 60 seconds, a second start
# forwards "/exit=1" to it. Prints the exit code and where the log is; fails only when the
# container did not end by itself.
set -uo pipefail
build="${1:-build/release}"
exe="$build/app/vyrcc"
mkdir -p "$build/run"
log="$(cd "$build/run" && pwd)/vyrcc.log"
"$exe" "log($log)" "${@:2}" &
pid=$!
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
ended_by_itself=1
if kill -0 "$pid" 2>/dev/null; then
  ended_by_itself=0
  "$exe" "opt(noloader)" /exit=1
fi
status=0
wait "$pid" || status=$?
echo "vyrcc exit code: $status"
echo "vyrcc log: $log"
[ "$ended_by_itself" = 1 ]
