#!/usr/bin/env bash
# Starts the standalone program under a virtual display and checks that it is
# still running after a few seconds, then closes it.
set -u
program="$1"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"    # settings files go to a throw-away folder

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$0" & pid=$!
  sleep 6
  if kill -0 $pid 2>/dev/null; then
    kill $pid; wait $pid 2>/dev/null; echo "stayed up"; exit 0
  fi
  wait $pid; echo "exited early with $?"; exit 1
' "$program"
