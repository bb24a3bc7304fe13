#!/usr/bin/env bash
# Runs the container built in build folder $1 with its log in "$1/run/vyrcc.log". Once the
# container reports that start-up is complete, a second start forwards "/exit=0" to it, so the
# run ends by itself (the single-instance path at work). Prints where the log is.
set -uo pipefail
build="${1:-build/release}"
exe="$build/app/vyrcc"
mkdir -p "$build/run"
log="$(cd "$build/run" && pwd)/vyrcc.log"
coproc VYRCC { exec "$exe" "log($log)" "${@:2}" 2>&1; }
pid=$VYRCC_PID
ready=0
while IFS= read -r -t 60 line <&"${VYRCC[0]}"; do
  echo "$line"
  case "$line" in *VYRCCOpenLoader*) ready=1; break ;; esac
done
if [ "$ready" = 1 ]; then
  "$exe" /exit=0
fi
status=0
wait "$pid" || status=$?
echo "vyrcc exit code: $status"
echo "vyrcc log: $log"
exit "$status"
