#!/usr/bin/env bash
# desktop-session-test.sh
# The virtual desktop on a loaded machine: an X server that takes longer than ten seconds to name
# its display (as Xvfb does beside heavy load) still gives a session, and the command runs in it;
# an X server that dies at once ends the start at once, with the reason.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
stand_ins=$(mktemp -d -t vellicor-session-test.XXXXXX)
trap 'rm -rf "$stand_ins"' EXIT
real_xvfb=$(command -v Xvfb)
mkdir "$stand_ins/slow" "$stand_ins/dead"
printf '#!/bin/sh\nsleep 15\nexec %s "$@"\n' "$real_xvfb" >"$stand_ins/slow/Xvfb"
printf '#!/bin/sh\necho "no screens found" >&2\nexit 1\n' >"$stand_ins/dead/Xvfb"
chmod +x "$stand_ins/slow/Xvfb" "$stand_ins/dead/Xvfb"

fail() { echo "FAILED: $*" >&2; exit 1; }

# Without the session's log folder: the caller's own session may have set one.
unset DESKTOP_SESSION_LOGS
shown=$(PATH="$stand_ins/slow:$PATH" "$source_dir/scripts/desktop-session.sh" sh -c 'xdpyinfo >/dev/null && echo "$DISPLAY"' \
  2>"$stand_ins/slow.err") || fail "no session with a slow X server: $(cat "$stand_ins/slow.err")"
[[ $shown == :* ]] || fail "the command did not run on the session's display: '$shown'"

start=$SECONDS
if PATH="$stand_ins/dead:$PATH" "$source_dir/scripts/desktop-session.sh" true 2>"$stand_ins/dead.err"; then
  fail "a session started without an X server"
fi
grep -q "Xvfb did not start" "$stand_ins/dead.err" || fail "no reason given: $(cat "$stand_ins/dead.err")"
grep -q "no screens found" "$stand_ins/dead.err" || fail "the X server's own words are missing"
((SECONDS - start < 10)) || fail "a dead X server was waited for $((SECONDS - start)) s"
echo "PASSED"
