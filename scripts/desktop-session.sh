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
# Polls until CMD succeeds or SECONDS have passed: a deadline, not a count of tries, so a loaded
# machine (where every try and every daemon is slow) only waits longer. The bounds are far above
# what a start takes beside heavy load; they only end a start that is truly broken.
waitfor() { local end=$((SECONDS + $1)); shift; until "$@" >/dev/null 2>&1; do ((SECONDS < end)) || return 1; sleep 0.05; done; }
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

export HOME="$RUNDIR/home" XDG_RUNTIME_DIR="$RUNDIR/run" GSETTINGS_BACKEND=memory
export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset NO_AT_BRIDGE WAYLAND_DISPLAY

# Xvfb takes the first free display itself and names it on a pipe: sessions started side by side
# never race for one number (a check of the lock files first can't reserve it). Beside heavy load
# it takes tens of seconds to get there; one that dies closes the pipe, which ends the wait at once.
mkfifo "$RUNDIR/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RUNDIR/display" >"$RUNDIR/xvfb.log" 2>&1 & PIDS+=($!)
n=$(timeout 120 head -1 "$RUNDIR/display")
[ -n "$n" ] || { echo "desktop-session: Xvfb did not start" >&2; cat "$RUNDIR/xvfb.log" >&2; exit 1; }
export DISPLAY=":$n"
waitfor 60 xdpyinfo || { echo "desktop-session: Xvfb did not start" >&2; cat "$RUNDIR/xvfb.log" >&2; exit 1; }

dbus-daemon --session --nofork --print-address=1 >"$RUNDIR/bus" 2>/dev/null & PIDS+=($!)
waitfor 60 test -s "$RUNDIR/bus" || { echo "desktop-session: no D-Bus session" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$RUNDIR/bus")

sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$RUNDIR/rc.xml"
openbox --sm-disable --config-file "$RUNDIR/rc.xml" >"$RUNDIR/openbox.log" 2>&1 & PIDS+=($!)
waitfor 60 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$RUNDIR/atspi.log" 2>&1 & PIDS+=($!)
waitfor 60 sh -c 'xprop -root AT_SPI_BUS | grep -q unix:'
/usr/libexec/at-spi2-registryd >>"$RUNDIR/atspi.log" 2>&1 & PIDS+=($!)
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null 2>&1

# An empty line (not empty input) is the keyring password; the bus name appears a little later.
echo | gnome-keyring-daemon --foreground --unlock --components=secrets >"$RUNDIR/keyring.log" 2>&1 & PIDS+=($!)
waitfor 60 sh -c 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true' \
  || echo "desktop-session: the Secret Service did not appear" >&2

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$RUNDIR/trayer.log" 2>&1 & PIDS+=($!)
waitfor 60 sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

echo "desktop-session: up in $(ms) ms (DISPLAY=$DISPLAY)" >&2
"$@"; rc=$?
stop_all; trap - EXIT
exit $rc
