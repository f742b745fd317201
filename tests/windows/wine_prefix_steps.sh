# Steps of the tests that install Korvane into a fresh Wine prefix, sourced by them. Expects
# $template (a prefix that scripts/wine-template made). make_prefix sets $work, $prefix and the
# user's folders in it ($drive_c, $local_app_data, $app_data, $start_menu, $desktop).

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }; done
  exit 1
}
pass() { echo "ok: $*"; }

make_prefix() {
  work=$(mktemp -d)
  prefix=$work/prefix
  cp -a "$template" "$prefix"
  mkdir -p "$work/home"
  export WINEPREFIX=$prefix HOME=$work/home WINEDEBUG=-all
  # No Mono or Gecko prompts, no menu entries written to the build machine's desktop.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # UTF-8 file names on the build machine's side (Wine maps the Windows names through it).
  export LANG=C.UTF-8
  unset LC_ALL
  drive_c=$prefix/drive_c
  local user
  user=$(ls "$drive_c/users" | grep -vx Public | head -n 1)
  local profile=$drive_c/users/$user
  # The template's shell folders link into its own home: here they are folders of this prefix.
  find "$profile" -maxdepth 1 -type l -exec sh -c 'rm "$1" && mkdir "$1"' sh {} \;
  local_app_data=$profile/AppData/Local
  app_data=$profile/AppData/Roaming
  start_menu=$app_data/Microsoft/Windows/Start\ Menu/Programs
  desktop=$profile/Desktop
  mkdir -p "$app_data/MetaQuotes/Terminal/Common/Files"
}

end_prefix() {
  [ -n "${prefix:-}" ] && wineserver -k >/dev/null 2>&1 || true
}

# The Windows path of a file of the prefix's C: drive, or of the build machine (Z:).
winpath() {
  local path=$1
  case $path in
    "$drive_c"/*) path="C:${path#"$drive_c"}" ;;
    *) path="Z:$path" ;;
  esac
  printf '%s' "${path//\//\\}"
}

# Runs a program in the prefix: its standard output on ours, the rest in $work/wine.log. Through
# files, not pipes: what the program leaves running must not hold a pipe of ours.
in_wine() {
  local status=0
  wine "$@" </dev/null >"$work/out.txt" 2>>"$work/wine.log" || status=$?
  cat "$work/out.txt"
  return "$status"
}

# The data of a registry value, nothing when it is not there.
reg_value() {  # key name
  in_wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' || true
}
run_value_set() {
  [ -n "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' KorvaneBridge)" ]
}

health() { curl -s -m 1 http://127.0.0.1:18765/health | grep -q '"status":"ok"'; }
wait_for_health() {  # seconds
  local until=$(($(date +%s) + $1))
  until health; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.1
  done
}

# The prefix's programs, one a line.
in_prefix_processes() {
  ps -eo args= | grep -i '\.exe' | grep -v grep || true
}
# Waits until nothing runs in the prefix any more: the server ends (with Wine's own system
# processes) a few seconds after the last program.
wait_until_idle() {
  timeout 60 wineserver -w >/dev/null 2>&1
}

# Wine brings no Chinese font; a Chinese Windows has SimSun (宋体, what the installer's dialogs
# ask for) and Microsoft YaHei UI (the window's). The test prefix takes the build machine's
# WenQuanYi Micro Hei (fonts-wqy-microhei, which Wine finds through fontconfig) in their place.
# Nothing that Korvane ships carries a font.
use_chinese_font_substitutes() {
  local font
  for font in 宋体 SimSun "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft YaHei UI" "Microsoft YaHei"; do
    in_wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v "$font" /d "WenQuanYi Micro Hei" /f >/dev/null
  done
}

# An X server of our own for Wine's X11 driver: $DISPLAY set, $xvfb its process. The prefix's
# programs end first: its desktop process, started without a display, would keep the next
# programs from showing a window.
start_xvfb() {  # WIDTHxHEIGHT
  local n
  wineserver -k >/dev/null 2>&1 || true
  for n in $(seq 90 190); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=:$n
  for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && return 0; sleep 0.05; done
  fail "Xvfb did not start"
}
stop_xvfb() {
  [ -n "${xvfb:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  xvfb=
  unset DISPLAY
}

# The first visible window whose title matches the pattern, within the seconds given.
wait_for_window() {  # pattern seconds
  local until=$(($(date +%s) + $2)) window
  while [ "$(date +%s)" -lt "$until" ]; do
    window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.2
  done
  return 1
}

# A picture of the screen into $KORVANE_PICTURE_DIR, when it is set.
picture() {  # name
  [ -n "${KORVANE_PICTURE_DIR:-}" ] || return 0
  import -window root "$KORVANE_PICTURE_DIR/$1.png"
  echo "picture: $KORVANE_PICTURE_DIR/$1.png"
}
