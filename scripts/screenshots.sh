#!/usr/bin/env bash
# Takes the screenshots in docs/ of the real program under Xvfb, with the real fonts and a
# private sound server whose null sinks fill the device list: the main dialog while it
# plays a tone that tavelin-send sends to 127.0.0.1, the About box, and the message of a
# Start that fails, in Japanese and in English.
#   scripts/screenshots.sh [build folder, default build-app]
# Needs Xvfb, xwd, xwininfo, xprop and ImageMagick (scripts/install-deps.sh --test) and
# libXtst.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build-app}" && pwd)
source "$repo/scripts/helpers.sh"
find_binaries "$build"
make_scratch

display=:77
Xvfb "$display" -screen 0 480x320x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)

start_private_pulse "$work" 'speakers|スピーカー (内蔵)' 'headphones|USB Headphones'
for _ in $(seq 50); do
  xdpyinfo -display "$display" >/dev/null 2>&1 && break
  sleep 0.1
done

# A saved choice, so the dialog opens filled in.
mkdir -p "$work/cwd"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Setting><PortNo>50000</PortNo><DeviceID>0</DeviceID></Setting>\n' \
  >"$work/cwd/setting.xml"

# Presses keys through the XTest extension: pointer to the middle, then Alt+A.
press_alt_a() {
  DISPLAY="$display" python3 - <<'PY'
import ctypes, time
x11 = ctypes.CDLL("libX11.so.6"); xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x11.XOpenDisplay(None))
xtst.XTestFakeMotionEvent(d, 0, 240, 160, 0)
alt = x11.XKeysymToKeycode(d, 0xffe9); a = x11.XKeysymToKeycode(d, ord("a"))
for code, down in ((alt, 1), (a, 1), (a, 0), (alt, 0)):
  xtst.XTestFakeKeyEvent(d, code, down, 0); x11.XFlush(d); time.sleep(0.05)
x11.XCloseDisplay(d)
PY
}

shot() {  # window title, output file
  for _ in $(seq 50); do
    xwd -display "$display" -name "$1" -out "$work/shot.xwd" 2>/dev/null && break
    sleep 0.1
  done
  /usr/bin/convert "$work/shot.xwd" -strip "$2"
}

# Starts the program in the folder with the saved choice, under locale $1 and with the
# remaining arguments; sets `running` to its PID.
start_program() {
  local locale=$1
  shift
  (cd "$work/cwd" && exec env -u LANGUAGE -u LC_ALL -u LC_MESSAGES DISPLAY="$display" \
    QT_QPA_PLATFORM=xcb LANG="$locale" "$program" "$@") >>"$work/tavelin.log" 2>&1 &
  running=$!
  pids+=($running)
}

# The message box on the screen: the viewable "Tavelin" window that is transient for another.
shot_box() {  # output file
  local id
  for _ in $(seq 50); do
    for id in $(xwininfo -display "$display" -root -tree | awk '/"Tavelin"/ { print $1 }'); do
      if xwininfo -display "$display" -id "$id" | grep -q IsViewable &&
        xprop -display "$display" -id "$id" WM_TRANSIENT_FOR | grep -q 'window id'; then
        xwd -display "$display" -id "$id" -out "$work/shot.xwd"
        /usr/bin/convert "$work/shot.xwd" -strip "$1"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "no message box came up" >&2
  return 1
}

port=50000
start_program C.UTF-8 --port "$port" --device 1 --start
sleep 1.5
"$sender" --tone 440 --seconds 8 127.0.0.1 "$port" >"$work/send.log" 2>&1 &
pids+=($!)
sleep 3
shot "Tavelin" "$repo/docs/main-dialog.png"
press_alt_a
sleep 1
shot "Version Info : Tavelin" "$repo/docs/about-box.png"
kill "$running"
wait "$running" 2>/dev/null || true

# Start with a port no system has: the dialog says why, in the locale's language.
for pair in ja_JP.UTF-8:ja C.UTF-8:en; do
  start_program "${pair%%:*}" --port 70000 --start
  sleep 1
  shot_box "$repo/docs/failure-${pair#*:}.png"
  kill "$running"
  wait "$running" 2>/dev/null || true
done
echo "wrote docs/main-dialog.png, docs/about-box.png, docs/failure-ja.png and docs/failure-en.png"
