#!/usr/bin/env bash
# run-command-test.sh BUILD_DIR
# The README's first command, as a new user runs it after cloning: ./scripts/run.sh installs what
# building and running need and is missing, builds and starts Vellicor. On a built tree with
# everything installed it goes straight to the program, which comes up (its first log line, the
# setup window of a first launch, launch at login on) and quits on SIGTERM. Run by a user with a
# fresh home; needs the virtual desktop.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d -t vellicor-run.XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_STATE_HOME=$home/.local/state \
  XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
log=$XDG_STATE_HOME/Vellicor/dev.log

fail() {
  echo "FAILED: $*" >&2
  echo "--- run.sh's output:" >&2
  cat "$home/run.out" >&2
  echo "--- dev.log:" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}
# Polls until the command succeeds; a deadline, not a pause, so a loaded machine only waits longer.
wait_until() { # seconds what command...
  local seconds=$1 what=$2
  local deadline=$((SECONDS + seconds))
  shift 2
  until "$@" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" && status=0 || status=$?; fail "run.sh ended (status $status) before $what"; }
    ((SECONDS < deadline)) || fail "no $what within $seconds s"
    sleep 0.1
  done
}

VELLICOR_BUILD_DIR=$build "$source_dir/scripts/run.sh" >"$home/run.out" 2>&1 &
pid=$!
wait_until 240 "first log line" grep -q "Vellicor .* launched\." "$log"
wait_until 60 "setup window" xdotool search --onlyvisible --pid "$pid" --name "^Vellicor Setup$"
entry=$XDG_CONFIG_HOME/autostart/com.vellicor.Vellicor.desktop
grep -qx "Exec=$build/bin/vellicor --autostart" "$entry" || fail "the autostart entry does not start $build/bin/vellicor at login: $(cat "$entry" 2>&1)"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "Vellicor quit with status $status on SIGTERM"
if grep -q "\[ERROR\]" "$log"; then fail "errors in the log"; fi
echo "run.sh started Vellicor; it came up and quit cleanly."
