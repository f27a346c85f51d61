#!/usr/bin/env bash
# Tries the Windows build (scripts/build-windows.sh) under Wine:
#   1. every test program, from the build folder, with the DLLs of the zip;
#   2. a smoke run of the zip's programs: the demo portal, quilora-admin.exe
#      crawl all and quilora-book.exe book on an open slot;
#   3. the installer: a silent install (/S) for the user, the programs run
#      from the installed folder (crawl, a booking, the window on a virtual
#      X display with screenshots in build-win64/smoke/), a silent uninstall
#      that keeps the user's Config.ini and catalogue.
# Ends non-zero when anything failed. A test program fails when it exits
# non-zero, prints no result line (it crashed or hung) or reports a failure.
#
#   TESTS=0 / SMOKE=0   leave out the test programs / parts 2 and 3
#   TEST_TIMEOUT        seconds per test program (default 300)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-win64}
ZIP=$ROOT/dist/Quilora-win64.zip
SETUP=$ROOT/dist/Quilora-Setup-x64.exe
CACHE=${QUILORA_WIN64_CACHE:-$HOME/.cache/quilora-win64}
for f in "$ZIP" "$SETUP"; do
  [[ -f $f ]] || { echo "test-windows: no $f; run scripts/build-windows.sh first" >&2; exit 2; }
done

# Wine's loader: on the PATH where a package put it there, else where Debian's
# wine64 package keeps it.
find_wine() {
  command -v wine || command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; } || true
}
need=()
[[ -n $(find_wine) ]] || need+=(wine64)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
command -v import >/dev/null || need+=(imagemagick)
command -v unzip >/dev/null || need+=(unzip)
[[ -d /usr/share/fonts/truetype/wqy ]] || need+=(fonts-wqy-microhei)
if ((${#need[@]})); then
  echo "test-windows: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}"; }
fi
WINE=$(find_wine)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# A Wine prefix of our own, made once; no Mono or Gecko installer prompts.
export WINEPREFIX=${WINEPREFIX:-$BUILD/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== making the Wine prefix $WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1
fi
# Windows' Chinese UI fonts are not there: Wine stands in with WenQuanYi.
for face in "Microsoft YaHei" "Microsoft YaHei UI" SimSun NSimSun "SimSun-ExtB"; do
  "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done

TRY=$BUILD/try
rm -rf "$TRY" && mkdir -p "$TRY" && unzip -q "$ZIP" -d "$TRY"
APP=$TRY/Quilora
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
APP_W=$(winpath "$APP")
failures=()

# ---- 1. the test programs
if [[ ${TESTS:-1} == 1 ]]; then
  echo "== test programs under Wine"
  # Qt from its own install, whose plugins (SQL drivers, the offscreen
  # platform of the window tests) Qt finds beside it; the other DLLs from the zip.
  export WINEPATH="$(winpath "$CACHE/prefix/qt/bin");$APP_W"
  export QT_QPA_PLATFORM=offscreen
  summary=$BUILD/wine-tests.txt
  : >"$summary"
  total_passed=0 total_failed=0 total_skipped=0
  for exe in "$BUILD"/tests/*.exe; do
    name=$(basename "$exe" .exe)
    out=$BUILD/wine-$name.log
    # No PostgreSQL ODBC driver on the Windows side here: those cases skip.
    set +e
    (cd "$BUILD/tests" && CI= QUILORA_TEST_ODBC= timeout "${TEST_TIMEOUT:-300}" "$WINE" "$exe" --gtest_brief=1 \
      >"$out.crlf" 2>&1)
    rc=$?
    set -e
    tr -d '\r\0' <"$out.crlf" >"$out" && rm -f "$out.crlf"
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$out" | tail -1)
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$out" | tail -1)
    failing=$( (grep '^\[  FAILED  \] [A-Za-z]' "$out" || true) | sed 's/ (.*//' | sort -u)
    nfailed=$(grep -c . <<<"$failing" || true)
    verdict=ok
    if ! grep -q '^\[==========\] [0-9]* tests\? from .* ran' "$out"; then
      verdict="no result line (crashed or hung)"
    elif ((rc != 0)); then
      verdict="exit $rc"
    fi
    printf '%-26s exit %3d  passed %4s  failed %4s  skipped %4s  %s\n' "$name" "$rc" "${passed:-0}" "$nfailed" \
      "${skipped:-0}" "$verdict" | tee -a "$summary"
    [[ -n $failing ]] && sed 's/^/    /' <<<"$failing" | tee -a "$summary"
    total_passed=$((total_passed + ${passed:-0}))
    total_failed=$((total_failed + nfailed))
    total_skipped=$((total_skipped + ${skipped:-0}))
    if [[ $verdict != ok || $nfailed -gt 0 ]]; then
      failures+=("$name: $verdict, $nfailed failed")
      # A program that died before its result line counts as one failure.
      ((nfailed > 0)) || total_failed=$((total_failed + 1))
    fi
  done
  echo "Wine: $total_passed passed, $total_failed failed, $total_skipped skipped" | tee -a "$summary"
  unset WINEPATH QT_QPA_PLATFORM
fi

# ---- 2. and 3. the smoke runs, from the unpacked zip and from the installed folder
if [[ ${SMOKE:-1} == 1 ]]; then
  SMOKE_DIR=$BUILD/smoke
  rm -rf "$SMOKE_DIR" && mkdir -p "$SMOKE_DIR"
  port=${QUILORA_PORTAL_PORT:-18480}
  script_port=$((port + 1))
  cleanup() {
    [[ -n ${portal:-} ]] && kill "$portal" 2>/dev/null || true
    [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
    "$WINESERVER" -k 2>/dev/null || true
  }
  trap cleanup EXIT
  smoke_fail() {
    echo "smoke: $*" >&2
    failures+=("smoke: $*")
  }

  "$WINE" "$APP/quilora-portal.exe" --port "$port" --script-port "$script_port" >"$SMOKE_DIR/portal.log" 2>&1 &
  portal=$!
  for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "smoke: the demo portal did not start" >&2; exit 1; }

  # The demo account and the portal on this machine, the doctor of the booking chosen.
  demo_config() {
    cat >"$1/Config.ini" <<INI
[Data]
Connect=Provider=SQLite;Data Source=catalogue.db
CardNo=6201000000000001
Passwd=demo1234
PortalUrl=http://127.0.0.1:$port
ScriptUrl=http://127.0.0.1:$script_port
AreaID=101
HospitalID=1001
ClassID=10001
DoctorID=100001
INI
  }
  doctor=100001
  # Crawls the catalogue and books the first open slot of the doctor for the
  # account's Nth patient ($3; the portal refuses one patient the same slot twice),
  # in folder $1.
  crawl_and_book() {
    local dir=$1 tag=$2 nth=$3 sn patient rc
    (cd "$dir" && "$WINE" quilora-admin.exe crawl all) 2>&1 | tr -d '\r' | tail -2 | tee "$SMOKE_DIR/$tag-crawl.log"
    sn=$(cd "$dir" && "$WINE" quilora-book.exe --json schedule --doctor $doctor 2>/dev/null | tr -d '\r' |
      grep '"stateText":"正常"' | head -1 | sed 's/.*"sn":\([0-9]*\).*/\1/')
    patient=$(cd "$dir" && "$WINE" quilora-book.exe --json patients 2>/dev/null | tr -d '\r' |
      grep '"event":"patient"' | sed -n "${nth}p" | sed 's/.*"cardNo":\([0-9]*\).*/\1/')
    if [[ -z $sn || -z $patient ]]; then
      smoke_fail "$tag: no open slot of doctor $doctor or no patient $nth"
      return
    fi
    set +e
    (cd "$dir" && "$WINE" quilora-book.exe book --doctor $doctor --slot "$sn" --patient "$patient") 2>&1 |
      tr -d '\r' | tee "$SMOKE_DIR/$tag-book.log"
    rc=${PIPESTATUS[0]}
    set -e
    echo "smoke: $tag: quilora-book.exe book --doctor $doctor --slot $sn --patient $patient exited $rc"
    ((rc == 0)) || smoke_fail "$tag: the booking exited $rc"
  }

  echo "== smoke run of the zip's programs"
  demo_config "$APP"
  crawl_and_book "$APP" zip 1

  echo "== the installer: silent install, a run from the installed folder, silent uninstall"
  local_w=$("$WINE" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  inst=$("$WINE" winepath -u "$local_w\\Programs\\Quilora" 2>/dev/null | tr -d '\r')
  start_menu=$("$WINE" winepath -u "$("$WINE" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs\\Quilora自动预约系统" 2>/dev/null | tr -d '\r')
  rm -rf "$inst"
  "$WINE" "$SETUP" /S
  for f in quilora.exe quilora-book.exe quilora-admin.exe quilora-portal.exe Qt6Core.dll platforms/qwindows.dll \
    sqldrivers/qsqlite.dll translations/qtbase_zh_CN.qm db/sqlite.sql 说明.txt Config.ini Uninstall.exe; do
    [[ -f $inst/$f ]] || smoke_fail "install: $f is not in $inst"
  done
  [[ -f $start_menu/Quilora自动预约系统.lnk ]] || smoke_fail "install: no Start-menu shortcut in $start_menu"
  "$WINE" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quilora' /v UninstallString \
    >/dev/null 2>&1 || smoke_fail "install: no uninstall entry for the user"
  echo "smoke: installed in $inst ($(du -sh "$inst" | cut -f1))"
  demo_config "$inst"
  crawl_and_book "$inst" installed 2

  # The window, from the installed folder, on a virtual display: it opens on
  # the sign-in page with the card and password of Config.ini filled in and the
  # doctor of the booking chosen; Enter signs in, 1、刷新预约状态 lists the slots.
  display=:${QUILORA_XVFB_DISPLAY:-97}
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  export DISPLAY=$display
  (cd "$inst" && "$WINE" quilora.exe >"$SMOKE_DIR/window.log" 2>&1 &)
  win=""
  for _ in $(seq 120); do
    win=$(xdotool search --name "Quilora" 2>/dev/null | head -1) && [[ -n $win ]] && break
    sleep 0.5
  done
  if [[ -z $win ]]; then
    smoke_fail "the window did not open"
  else
    sleep 3
    import -window root "$SMOKE_DIR/window-start.png"
    xdotool windowactivate --sync "$win" 2>/dev/null || true
    xdotool key --window "$win" Return
    sleep 6
    import -window root "$SMOKE_DIR/window-signed-in.png"
    # 1、刷新预约状态, by its place in the window at the size it opens with.
    xdotool mousemove --window "$win" 277 165 click 1
    sleep 4
    import -window "$win" "$SMOKE_DIR/window-booking-page.png"
    echo "smoke: screenshots in $SMOKE_DIR (window-start.png, window-signed-in.png, window-booking-page.png)"
    "$WINE" taskkill /im quilora.exe >/dev/null 2>&1 || true
    for _ in $(seq 40); do
      xdotool search --name "Quilora" >/dev/null 2>&1 || break
      sleep 0.5
    done
  fi
  unset DISPLAY

  # The uninstaller copies itself away and returns at once: wait for its work.
  "$WINE" "$inst/Uninstall.exe" /S
  for _ in $(seq 120); do
    [[ -e $inst/quilora.exe || -e $inst/Uninstall.exe ]] || break
    sleep 0.5
  done
  for f in quilora.exe Qt6Core.dll platforms db translations Uninstall.exe; do
    [[ ! -e $inst/$f ]] || smoke_fail "uninstall: $f is still there"
  done
  for f in Config.ini catalogue.db; do
    [[ -f $inst/$f ]] || smoke_fail "uninstall: the user's $f is gone"
  done
  [[ ! -e $start_menu ]] || smoke_fail "uninstall: the Start-menu folder is still there"
  echo "smoke: uninstalled; left for the user: $(cd "$inst" 2>/dev/null && ls | tr '\n' ' ')"
fi

if ((${#failures[@]})); then
  echo "test-windows: FAILED:" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "test-windows: everything passed"
