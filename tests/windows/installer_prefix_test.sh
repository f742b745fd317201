#!/usr/bin/env bash
# The installer as a Windows user meets it, in a fresh Wine prefix (a copy of the template that
# scripts/wine-template makes):
#   installer_prefix_test.sh INSTALLER TEMPLATE VERSION     [KORVANE_PICTURE_DIR=<folder>]
# 1. /S installs the programs, the stand-in EA payload the installer was built with, the
#    Windows guide, the icon, the Start-menu entry and the Apps & features entry; no file that
#    only keeps a folder in git; the paths korvanectl shows have one kind of separator. Started
#    by hand (under Xvfb), the installer and the uninstaller are titled in Chinese.
# 2. Run again over a running service (started at log-on from the Run key, an older copy in
#    Korvane\Bridge): the service stops and the copy in Korvane\Bridge is the new one.
# 3. Uninstall.exe /S: nothing runs any more in the prefix, no Run value, the programs and
#    entries gone, the configuration and the key's mirror kept.
# 4. Installed with /D= into a folder of its own and uninstalled with /PURGE over a running
#    service: nothing runs, the configuration and the key's mirror gone as well.
# In network and PID namespaces of its own where the system allows them, so that the fixed port
# 18765 and the ends by name touch nothing else on the machine.
set -euo pipefail
installer=$(realpath "${1:?usage: installer_prefix_test.sh INSTALLER TEMPLATE VERSION}")
template=$(realpath "${2:?usage: installer_prefix_test.sh INSTALLER TEMPLATE VERSION}")
version=${3:?usage: installer_prefix_test.sh INSTALLER TEMPLATE VERSION}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${KORVANE_PREFIX_TEST_INNER:-}" ]; then
  if unshare --user --map-root-user --net --pid --fork --mount-proc true 2>/dev/null; then
    exec env KORVANE_PREFIX_TEST_INNER=1 unshare --user --map-root-user --net --pid --fork \
      --mount-proc "$0" "$@"
  fi
  echo "note: no namespaces here; the test uses the machine's own port 18765" >&2
fi
[ -n "${KORVANE_PREFIX_TEST_INNER:-}" ] && ip link set lo up

source "$here/wine_prefix_steps.sh"
make_prefix
trap 'stop_xvfb; end_prefix; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

home=$local_app_data/Korvane
bridge=$local_app_data/Korvane/Bridge
mirror=$app_data/MetaQuotes/Terminal/Common/Files/Korvane_userkey.txt
ctl() { in_wine "$(winpath "$1")\\bin\\korvanectl.exe" "${@:2}"; }
start_service_at_logon() {  # home
  ctl "$1" install >/dev/null
  ctl "$1" autostart on >/dev/null
  in_wine wineboot >/dev/null # a log-on: Wine starts the Run key's programs
  wait_for_health 30 || fail "the service did not start at log-on"
}

# 1. The first install.
in_wine "$(winpath "$installer")" /S
for file in bin/korvanectl.exe share/korvane/bridge/dist/KorvaneBridge.exe Uninstall.exe \
  korvane.ico share/korvane/bridge/bridge_config.example.json; do
  [ -f "$home/$file" ] || fail "not installed: $file"
done
payload=$home/share/korvane/bridge/ea_payload
[ "$(cat "$payload/version.txt")" = 2.3.4 ] || fail "the payload's version.txt is not the stand-in's"
[ "$(cat "$payload/mt5/follower/Korvane(跟单).ex5")" = "stand-in mt5 follower" ] ||
  fail "the stand-in EA is not installed"
[ -f "$payload/mt4/master/Korvane(喊单).ex4" ] || fail "the stand-in master EA is not installed"
found=$(find "$home" -name '.git*' -o -path '*/ea_payload/README.md')
[ -z "$found" ] || fail "repository files installed: $found"
grep -q 'LOCALAPPDATA%\\Korvane\\Bridge' "$home/share/korvane/bridge/README.md" ||
  fail "the installed guide is not the Windows one"
! grep -q 'sudo\|\.local/share' "$home/share/korvane/bridge/README.md" ||
  fail "the installed guide speaks of Linux"
[ -f "$start_menu/Korvane.lnk" ] || fail "no Start-menu entry Korvane"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane'
reg_value "$uninstall_key" DisplayIcon | grep -qi 'korvane\\korvane.ico' ||
  fail "Apps & features shows no Korvane icon"
# Not running yet: status says so with exit status 1.
mode=$( (ctl "$home" --json status || true) | python3 -c 'import json,sys; print(json.load(sys.stdin)["mode"])')
case $mode in
  */*) fail "mixed separators: $mode" ;;
  *'\share\korvane\bridge\dist\KorvaneBridge.exe') ;;
  *) fail "not the shipped service: $mode" ;;
esac
pass "installed"

# The installer's and the uninstaller's own windows, as a user starts them.
use_chinese_font_substitutes
start_xvfb 800x600
wine "$(winpath "$installer")" </dev/null >>"$work/wine.log" 2>&1 &
window=$(wait_for_window '^Korvane' 60) || fail "the installer shows no window"
title=$(xdotool getwindowname "$window" | sed 's/ *$//')
[ "$title" = "Korvane $version 安装" ] || fail "the installer's window is titled '$title'"
sleep 1 && picture installer-welcome
wineserver -k
wine "$(winpath "$home")\\Uninstall.exe" </dev/null >>"$work/wine.log" 2>&1 &
window=$(wait_for_window '^Korvane' 60) || fail "the uninstaller shows no window"
# Modern UI's pages add a blank subcaption.
title=$(xdotool getwindowname "$window" | sed 's/ *$//')
[ "$title" = "Korvane $version 卸载" ] || fail "the uninstaller's window is titled '$title'"
wineserver -k
stop_xvfb
pass "the installer's windows are titled in Chinese"

# 2. An upgrade over the service started at log-on from an older copy.
start_service_at_logon "$home"
printf 'older build' >>"$bridge/KorvaneBridge.exe"  # what an older version left there
cmp -s "$bridge/KorvaneBridge.exe" "$home/share/korvane/bridge/dist/KorvaneBridge.exe" &&
  fail "the older copy is the same file"
in_wine "$(winpath "$installer")" /S
! health || fail "the service still answers after the upgrade"
cmp -s "$bridge/KorvaneBridge.exe" "$home/share/korvane/bridge/dist/KorvaneBridge.exe" ||
  fail "the upgrade left the older service in Korvane\\Bridge"
pass "upgraded over a running service"

# 3. The uninstaller, keeping the configuration.
start_service_at_logon "$home"
printf 'K-1\r\n' >"$mirror"
in_wine "$(winpath "$home")\\Uninstall.exe" /S
wait_until_idle || fail "something still runs after the uninstall: $(in_prefix_processes)"
! health || fail "the service still answers after the uninstall"
! run_value_set || fail "the Run value stays after the uninstall"
for gone in "$home/bin" "$home/share" "$home/Uninstall.exe" "$start_menu/Korvane.lnk" \
  "$bridge/KorvaneBridge.exe"; do
  [ ! -e "$gone" ] || fail "left behind: $gone"
done
[ -z "$(reg_value "$uninstall_key" DisplayName)" ] || fail "the Apps & features entry stays"
[ -f "$bridge/bridge_config.json" ] || fail "the configuration went without being asked"
[ -f "$mirror" ] || fail "the key's mirror went without being asked"
pass "uninstalled, the configuration kept"

# 4. A folder of its own (/D=), and /PURGE.
own=$drive_c/Korvane程序
in_wine "$(winpath "$installer")" /S "/D=$(winpath "$own")"
[ -f "$own/bin/korvanectl.exe" ] || fail "/D= did not install into its folder"
start_service_at_logon "$own"
in_wine "$(winpath "$own")\\Uninstall.exe" /S /PURGE
wait_until_idle || fail "something still runs after the uninstall from /D=: $(in_prefix_processes)"
! health || fail "the service still answers after the uninstall from /D="
! run_value_set || fail "the Run value stays after the uninstall from /D="
for gone in "$own" "$bridge" "$mirror"; do
  [ ! -e "$gone" ] || fail "/PURGE left behind: $gone"
done
pass "installed with /D=, uninstalled with /PURGE"
