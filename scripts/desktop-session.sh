#!/usr/bin/env bash
# desktop-session.sh CMD [ARGS...]
# Runs CMD inside a private virtual desktop: Xvfb, a D-Bus session bus, openbox (its Alt+Space
# binding removed, since that is our toggle), the AT-SPI bus with IsEnabled=true, an unlocked
# gnome-keyring (Secret Service) and a trayer tray. Every daemon is started here and stopped by
# pid; the exit status is CMD's. Logs stay in $DESKTOP_SESSION_LOGS when that is set.
# Every part is checked before CMD runs: one that ended before it was ready is started again (up
# to three times); a desktop that can't be made whole ends the session at once, non-zero, with
# what each part said, rather than running CMD on half a desktop.
set -u
RUNDIR=$(mktemp -d -t vellicor-desktop.XXXXXX)
PIDS=()
NAMES=()
TRIES=3
t0=$(date +%s%N)
ms() { echo $(( ($(date +%s%N) - t0) / 1000000 )); }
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

# Ends the session: why, then what every part said.
give_up() {
  echo "desktop-session: $*; the desktop is not whole, nothing was run" >&2
  for log in "$RUNDIR"/*.log; do
    [ -e "$log" ] || continue
    echo "--- $(basename "$log" .log) said:" >&2
    if [ -s "$log" ]; then cat "$log" >&2; else echo "(nothing)" >&2; fi
  done
  exit 1
}

# part NAME READY CMD [ARGS...]: starts CMD (output to NAME.log) and waits until the shell command
# READY succeeds while CMD still runs. One that ends first is started again, up to $TRIES times:
# beside load openbox has been seen to end at once, with a word or with none. The wait is a
# deadline, not a count of polls, so a loaded machine (where every start is slow) only waits
# longer; it ends only a start that is truly broken.
part() {
  local name=$1 ready=$2 try pid status end
  shift 2
  for ((try = 1; try <= TRIES; try++)); do
    "$@" >>"$RUNDIR/$name.log" 2>&1 </dev/null &
    pid=$!
    end=$((SECONDS + 60))
    until sh -c "$ready" >/dev/null 2>&1 && kill -0 "$pid" 2>/dev/null; do
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"; status=$?
        echo "desktop-session: $name ended with status $status before it was ready (try $try of $TRIES)" \
          | tee -a "$RUNDIR/$name.log" >&2
        continue 2
      fi
      if ((SECONDS >= end)); then
        kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        give_up "$name was not ready after 60 s"
      fi
      sleep 0.05
    done
    PIDS+=("$pid"); NAMES+=("$name")
    return 0
  done
  give_up "$name ended $TRIES times before it was ready"
}

export HOME="$RUNDIR/home" XDG_RUNTIME_DIR="$RUNDIR/run" GSETTINGS_BACKEND=memory
export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset NO_AT_BRIDGE WAYLAND_DISPLAY

# Xvfb takes the first free display itself and names it on a pipe: sessions started side by side
# never race for one number (a check of the lock files first can't reserve it). Beside heavy load
# it takes tens of seconds to get there; one that dies closes the pipe, which ends the wait at once.
mkfifo "$RUNDIR/display"
for ((try = 1; ; try++)); do
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RUNDIR/display" >>"$RUNDIR/xvfb.log" 2>&1 </dev/null &
  pid=$!
  n=$(timeout 120 head -1 "$RUNDIR/display")
  # Ready once it answers on its display while it runs.
  if [ -n "$n" ] && DISPLAY=":$n" timeout 60 sh -c \
       "until xdpyinfo >/dev/null 2>&1; do kill -0 $pid 2>/dev/null || exit 1; sleep 0.05; done"; then
    PIDS+=("$pid"); NAMES+=(xvfb)
    break
  fi
  kill "$pid" 2>/dev/null; wait "$pid"; status=$?
  echo "desktop-session: Xvfb did not start (status $status, try $try of $TRIES)" | tee -a "$RUNDIR/xvfb.log" >&2
  ((try < TRIES)) || give_up "Xvfb did not start"
done
export DISPLAY=":$n"

part bus "test -s '$RUNDIR/bus'" sh -c "exec dbus-daemon --session --nofork --print-address=1 >'$RUNDIR/bus'"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$RUNDIR/bus")
has_name() {
  echo "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner $1 | grep -q true"
}

# Ready once its check window, named on the root, is there.
sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$RUNDIR/rc.xml"
part openbox 'w=$(xprop -root _NET_SUPPORTING_WM_CHECK | grep -o "0x[0-9a-f]*") && xprop -id "$w" _NET_WM_NAME | grep -q "="' \
  openbox --sm-disable --config-file "$RUNDIR/rc.xml"

part atspi-bus 'xprop -root AT_SPI_BUS | grep -q unix:' /usr/libexec/at-spi-bus-launcher --launch-immediately
part atspi-registry 'gdbus call --address "$(xprop -root AT_SPI_BUS | sed -n "s/.*= \"\(.*\)\"/\1/p")" \
  --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
  org.a11y.atspi.Registry | grep -q true' /usr/libexec/at-spi2-registryd
for ((try = 1; ; try++)); do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >>"$RUNDIR/atspi-bus.log" 2>&1 && break
  ((try < TRIES)) || give_up "accessibility could not be switched on"
  sleep 1
done

# An empty line (not empty input) is the keyring password; the bus name appears a little later.
echo >"$RUNDIR/password"
part keyring "$(has_name org.freedesktop.secrets)" \
  sh -c 'exec gnome-keyring-daemon --foreground --unlock --components=secrets <"$0"' "$RUNDIR/password"

part trayer 'xwininfo -root -tree | grep -q "\"panel\""' \
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true

# A part may also end once ready, in the moment after: the session goes on only with all of them.
for i in "${!PIDS[@]}"; do
  kill -0 "${PIDS[i]}" 2>/dev/null || give_up "${NAMES[i]} ended after it was ready"
done

echo "desktop-session: up in $(ms) ms (DISPLAY=$DISPLAY)" >&2
"$@"; rc=$?
stop_all; trap - EXIT
exit $rc
