#!/usr/bin/env bash
# korvanectl.exe's Chinese in a console: run from a terminal (script(1) gives it one), Wine
# attaches the program to a console whose code page is not UTF-8 (437 here, 936 on a Chinese
# Windows), as cmd.exe's window is. UTF-8 bytes written to it come out as other characters; the
# text written as UTF-16 comes out as itself.
#   console_text_test.sh WINE_RUN KORVANECTL_EXE      (KORVANE_WINE_PREFIX names the prefix)
set -euo pipefail
wine_run=${1:?usage: console_text_test.sh WINE_RUN KORVANECTL_EXE}
exe=${2:?usage: console_text_test.sh WINE_RUN KORVANECTL_EXE}
# Boots the prefix and starts its server the way the other tests do.
"$wine_run" cmd.exe /c exit 0 >/dev/null
export WINEPREFIX=$KORVANE_WINE_PREFIX WINEDEBUG=-all
# Port 1: nothing of ours answers there, so status says the service is not running.
shown=$(timeout 120 script -qec "wine '$exe' --port 1 status" /dev/null </dev/null || true)
case $shown in
  *"○ 服务未运行"*) echo "ok: the console shows the Chinese" ;;
  *) echo "FAIL: the console shows: $shown" >&2; exit 1 ;;
esac
