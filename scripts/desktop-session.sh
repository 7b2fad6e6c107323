#!/usr/bin/env bash
# desktop-session.sh CMD [ARGS...]
# Runs CMD inside a private virtual desktop: Xvfb, a D-Bus session bus, openbox (its Alt+Space
# binding removed, since that is our toggle), the AT-SPI bus with IsEnabled=true, an unlocked
# gnome-keyring (Secret Service) and a trayer tray. Every daemon is started here and stopped by
# pid; the exit status is CMD's. Logs stay in $DESKTOP_SESSION_LOGS when that is set.
set -u
RUNDIR=$(mktemp -d -t vellicor-desktop.XXXXXX)
PIDS=()
t0=$(date +%s%N)
ms() { echo $(( ($(date +%s%N) - t0) / 1000000 )); }
waitfor() { local n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
stop_all() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  for p in "${PIDS[@]}"; do
    for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null
  done
  if [ -n "${DESKTOP_SESSION_LOGS:-}" ]; then mkdir -p "$DESKTOP_SESSION_LOGS"; cp "$RUNDIR"/*.log "$DESKTOP_SESSION_LOGS"/ 2>/dev/null; fi
  rm -rf "$RUNDIR"
}
trap stop_all EXIT

# Sessions started together may pick the same free-looking number; the display is the one whose
# lock file names our Xvfb (a loser exits, or the test would talk to another session's server).
n=${DESKTOP_DISPLAY_BASE:-90}
XVFB=
for _ in $(seq 20); do
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n+1)); done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$RUNDIR/xvfb.log" 2>&1 & XVFB=$!
  for _ in $(seq 200); do
    kill -0 "$XVFB" 2>/dev/null || break
    [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$XVFB" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
  done
  kill -0 "$XVFB" 2>/dev/null && break
  wait "$XVFB" 2>/dev/null; XVFB=; n=$((n+1))
done
[ -n "$XVFB" ] || { echo "desktop-session: Xvfb did not start" >&2; cat "$RUNDIR/xvfb.log" >&2; exit 1; }
PIDS+=("$XVFB")
export DISPLAY=":$n"
export HOME="$RUNDIR/home" XDG_RUNTIME_DIR="$RUNDIR/run" GSETTINGS_BACKEND=memory
export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset NO_AT_BRIDGE WAYLAND_DISPLAY

waitfor 200 xdpyinfo || { echo "desktop-session: Xvfb did not start" >&2; cat "$RUNDIR/xvfb.log" >&2; exit 1; }

dbus-daemon --session --nofork --print-address=1 >"$RUNDIR/bus" 2>/dev/null & PIDS+=($!)
waitfor 100 test -s "$RUNDIR/bus" || { echo "desktop-session: no D-Bus session" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$RUNDIR/bus")

sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$RUNDIR/rc.xml"
openbox --sm-disable --config-file "$RUNDIR/rc.xml" >"$RUNDIR/openbox.log" 2>&1 & PIDS+=($!)
waitfor 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$RUNDIR/atspi.log" 2>&1 & PIDS+=($!)
waitfor 100 sh -c 'xprop -root AT_SPI_BUS | grep -q unix:'
/usr/libexec/at-spi2-registryd >>"$RUNDIR/atspi.log" 2>&1 & PIDS+=($!)
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null 2>&1

# An empty line (not empty input) is the keyring password; the bus name appears a little later.
echo | gnome-keyring-daemon --foreground --unlock --components=secrets >"$RUNDIR/keyring.log" 2>&1 & PIDS+=($!)
waitfor 200 sh -c 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true' \
  || echo "desktop-session: the Secret Service did not appear" >&2

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$RUNDIR/trayer.log" 2>&1 & PIDS+=($!)
waitfor 100 sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

echo "desktop-session: up in $(ms) ms (DISPLAY=$DISPLAY)" >&2
"$@"; rc=$?
stop_all; trap - EXIT
exit $rc
