#!/usr/bin/env bash
# desktop-session-test.sh
# The virtual desktop on a loaded machine: an X server that takes longer than ten seconds to name
# its display (as Xvfb does beside heavy load) still gives a session, and the command runs in it;
# an X server that dies at once ends the start at once, with the reason. A window manager that
# ends at once (as openbox does now and then beside load) is started again; a part that never
# comes up ends the session before the command runs, with what the part said.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
stand_ins=$(mktemp -d -t vellicor-session-test.XXXXXX)
trap 'rm -rf "$stand_ins"' EXIT
real_xvfb=$(command -v Xvfb)
mkdir "$stand_ins/slow" "$stand_ins/dead"
printf '#!/bin/sh\nsleep 15\nexec %s "$@"\n' "$real_xvfb" >"$stand_ins/slow/Xvfb"
printf '#!/bin/sh\necho "no screens found" >&2\nexit 1\n' >"$stand_ins/dead/Xvfb"
chmod +x "$stand_ins/slow/Xvfb" "$stand_ins/dead/Xvfb"
real_openbox=$(command -v openbox)
mkdir "$stand_ins/wm-once" "$stand_ins/wm-never" "$stand_ins/tray-never"
# Ends at once on its first start only, without a word, as seen beside load.
printf '#!/bin/sh\nif mkdir "%s/wm-once/started" 2>/dev/null; then exit 1; fi\nexec %s "$@"\n' \
  "$stand_ins" "$real_openbox" >"$stand_ins/wm-once/openbox"
printf '#!/bin/sh\necho "Openbox-Message: Failed to open the display from the DISPLAY environment variable." >&2\nexit 1\n' \
  >"$stand_ins/wm-never/openbox"
printf '#!/bin/sh\necho "trayer: no tray here" >&2\nexit 2\n' >"$stand_ins/tray-never/trayer"
chmod +x "$stand_ins/wm-once/openbox" "$stand_ins/wm-never/openbox" "$stand_ins/tray-never/trayer"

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

# The command sees a window manager although the first one ended at once.
PATH="$stand_ins/wm-once:$PATH" "$source_dir/scripts/desktop-session.sh" \
  sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' 2>"$stand_ins/wm-once.err" \
  || fail "no window manager after the first one ended: $(cat "$stand_ins/wm-once.err")"
[ -d "$stand_ins/wm-once/started" ] || fail "the stand-in window manager was never started"
grep -q "openbox ended with status 1 before it was ready" "$stand_ins/wm-once.err" \
  || fail "the ended window manager was not reported: $(cat "$stand_ins/wm-once.err")"

# A part that never comes up: the command never runs, and the session says which part and why.
while read -r case part words; do
  if PATH="$stand_ins/$case:$PATH" "$source_dir/scripts/desktop-session.sh" touch "$stand_ins/$case/ran" \
    2>"$stand_ins/$case.err"; then
    fail "$case: a session started without its $part"
  fi
  [ ! -e "$stand_ins/$case/ran" ] || fail "$case: the command ran on a desktop without its $part"
  grep -q "$part ended 3 times before it was ready; the desktop is not whole" "$stand_ins/$case.err" \
    || fail "$case: no reason given: $(cat "$stand_ins/$case.err")"
  grep -qF "$words" "$stand_ins/$case.err" || fail "$case: the $part's own words are missing"
done <<'CASES'
wm-never openbox Failed to open the display from the DISPLAY environment variable.
tray-never trayer trayer: no tray here
CASES
echo "PASSED"
