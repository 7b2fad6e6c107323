#!/usr/bin/env bash
# debian-package-test.sh BUILD_DIR
# Makes the Debian package from the built tree (cpack only copies and strips: nothing is
# rebuilt), unpacks it into a scratch root and checks what a user gets: the program, its helper
# programs in the package's own folder (/usr/lib/vellicor), its data, the menu entry, the icon at
# every size and AppStream metadata that validates, and the dependencies that let it start on a
# bare Debian desktop.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d -t vellicor-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; echo "FAILED: cpack" >&2; exit 1; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAILED: expected one package, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

app=com.vellicor.Vellicor
sizes=(16 22 24 32 48 64 128 256 512)
expected=(
  ./usr/bin/vellicor
  ./usr/lib/vellicor/vellicor-clipboard-keeper
  ./usr/lib/vellicor/vellicor-https
  ./usr/share/vellicor/model-catalog.json
  ./usr/share/applications/$app.desktop
  ./usr/share/metainfo/$app.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/$app.svg
)
for size in "${sizes[@]}"; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app.png"); done

dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$' | sort >"$work/files"
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "the package lacks $file"
done
# Nothing else: no test programs, benchmarks or headers.
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
extra=$(comm -23 "$work/files" "$work/expected")
[[ -z $extra ]] || fail "the package holds files it should not: $extra"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[[ -x $root/usr/bin/vellicor && -x $root/usr/lib/vellicor/vellicor-clipboard-keeper && -x $root/usr/lib/vellicor/vellicor-https ]] \
  || fail "the programs are not executable"
# The helper programs are the package's own, not commands of the user's: none is in a PATH folder.
for helper in vellicor-clipboard-keeper vellicor-https; do
  [[ ! -e $root/usr/bin/$helper ]] || fail "$helper is installed among the user's commands"
done
# The packaged HTTPS helper runs from there: with no agent on its input it gives its version and
# ends.
hello=$(timeout 10 "$root/usr/lib/vellicor/vellicor-https" </dev/null | tr -d '\0' || true)
[[ $hello == *"vellicor-https "* ]] || fail "the packaged HTTPS helper did not give its version: '$hello'"
# Stripped: a package carries no debug sections.
if readelf -S "$root/usr/bin/vellicor" | grep -q '\.debug_info'; then fail "usr/bin/vellicor is not stripped"; fi

# The menu entry starts the installed program by name, with the installed icon.
entry="$root/usr/share/applications/$app.desktop"
key() { sed -n "/^\[Desktop Entry\]/,/^\[/{s/^$1=//p}" "$entry" | head -1; }
[[ $(key Type) == Application ]] || fail "desktop entry Type is '$(key Type)'"
[[ $(key Name) == Vellicor ]] || fail "desktop entry Name is '$(key Name)'"
[[ $(key Exec) == vellicor ]] || fail "desktop entry Exec is '$(key Exec)'"
[[ $(key Icon) == "$app" ]] || fail "desktop entry Icon is '$(key Icon)'"
[[ $(key Categories) == *Utility* ]] || fail "desktop entry Categories is '$(key Categories)'"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
fi

# Each PNG is drawn at the size of its folder (IHDR width and height, big-endian).
for size in "${sizes[@]}"; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
  [[ -f $png ]] || continue
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $width == "$size" && $height == "$size" ]] || fail "$png is ${width}x${height}"
done

metainfo="$root/usr/share/metainfo/$app.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" || fail "the metadata does not name the desktop entry"
grep -q '<release version="[0-9]' "$metainfo" || fail "the metadata has no release version"

# Runtime dependencies: the libraries the programs link (found by dpkg-shlibdeps) and the X11
# platform plugin Qt loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6widgets6 libqt6dbus6 libcurl4 libsecret-1-0 libatspi2.0-0 libssl3 libxtst6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
# The single-instance socket is a plain Unix socket: the network module is not linked.
[[ ", $depends," != *", libqt6network6"[\ ,]* ]] || fail "Depends names libqt6network6: $depends"
[[ $(dpkg-deb -f "$deb" Package) == vellicor ]] || fail "package name"

if ((failures)); then echo "$failures failed" >&2; exit 1; fi
echo "the package holds ${#expected[@]} files, depends on: $depends"
