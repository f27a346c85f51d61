#!/usr/bin/env bash
# Makes the Debian package from a built folder (cpack -G DEB, dependencies from
# dpkg-shlibdeps), installs it with apt-get as a user would, checks what it
# put where, starts the window as its desktop entry says (on a virtual X
# display, as an ordinary user who cannot write /usr/bin: Config.ini and the
# catalogue then go to that user's folders), and removes the package again.
# Run as root, after scripts/test.sh.
#   BUILD_DIR  the build folder (build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[[ -f $build/CPackConfig.cmake ]] || { echo "test-deb: $build is not configured; run scripts/test.sh first" >&2; exit 2; }

need=()
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v appstreamcli >/dev/null || need+=(appstream)
command -v desktop-file-validate >/dev/null || need+=(desktop-file-utils)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}"; }
fi

failures=()
fail() {
  echo "test-deb: $*" >&2
  failures+=("$*")
}

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >cpack-deb.log) || { cat "$build/cpack-deb.log" >&2; exit 1; }
deb=$(ls "$PWD/$build"/packages/quilora_*_amd64.deb)
echo "test-deb: $(basename "$deb"), $(du -h "$deb" | cut -f1)"
dpkg-deb -f "$deb" Depends Recommends | sed 's/^/  /'

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
for f in /usr/bin/quilora /usr/bin/quilora-book /usr/bin/quilora-admin /usr/bin/quilora-portal \
  /usr/share/quilora/db/sqlite.sql /usr/share/quilora/db/postgresql.sql /usr/share/quilora/db/sqlserver.sql \
  /usr/share/applications/com.quilora.booking.desktop /usr/share/metainfo/com.quilora.booking.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/quilora.png /usr/share/icons/hicolor/256x256/apps/quilora.png \
  /usr/share/icons/hicolor/scalable/apps/quilora.svg; do
  [[ -f $f ]] || fail "the package did not install $f"
done
appstreamcli validate --no-net /usr/share/metainfo/com.quilora.booking.metainfo.xml >/dev/null ||
  fail "appstreamcli does not accept the metainfo"
desktop-file-validate /usr/share/applications/com.quilora.booking.desktop || fail "the desktop entry is not valid"
[[ ! -e /usr/bin/Config.ini ]] || fail "the package put a Config.ini into /usr/bin"

# The window from the desktop entry, as the user nobody with a home of its own.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/com.quilora.booking.desktop)
home=$(mktemp -d)
chown nobody "$home"
display=:${QUILORA_XVFB_DISPLAY:-96}
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
window=""
cleanup() {
  [[ -n $window ]] && kill "$window" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
sleep 1
# shellcheck disable=SC2086
runuser -u nobody -- env -i HOME="$home" DISPLAY="$display" PATH=/usr/bin:/bin $exec_line \
  >"$build/deb-window.log" 2>&1 &
window=$!
shown=""
for _ in $(seq 60); do
  shown=$(DISPLAY=$display xdotool search --name "Quilora" 2>/dev/null | head -1) && [[ -n $shown ]] && break
  sleep 0.5
done
[[ -n $shown ]] || fail "the desktop entry's command ($exec_line) showed no window; see $build/deb-window.log"
kill -0 "$window" 2>/dev/null || fail "the window ended by itself; see $build/deb-window.log"
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
window=""
[[ -f $home/.config/quilora/Config.ini ]] || fail "no Config.ini in the user's folder"
[[ -f $home/.local/share/quilora/catalogue.db ]] || fail "no catalogue in the user's data folder"

dpkg -r quilora >/dev/null
for f in /usr/bin/quilora /usr/share/applications/com.quilora.booking.desktop; do
  [[ ! -e $f ]] || fail "dpkg -r left $f"
done

if ((${#failures[@]})); then
  exit 1
fi
echo "test-deb: installed, started from its desktop entry and removed"
