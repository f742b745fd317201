#!/usr/bin/env bash
# The window as a new Windows user meets it, in a fresh Wine prefix (a copy of the template that
# scripts/wine-template makes), under Xvfb with Wine's X11 driver:
#   launcher_prefix_test.sh INSTALLER TEMPLATE            [KORVANE_PICTURE_DIR=<folder>]
# The installer /S; the Start-menu entry "Korvane" starts KorvaneLauncher.exe; its window
# "Korvane · 跟单端" appears; the service answers /health on 18765 within 15 s of the start,
# running from %LOCALAPPDATA%\Korvane\Bridge; the window closed as a window manager closes it
# (WM_DELETE_WINDOW); the service gone within 8 s. In between, an upgrade (the installer /S
# again) closes the open window and stops the service, and the desktop shortcut opens it anew. With KORVANE_PICTURE_DIR, pictures of the
# window and of its wizard go there (KORVANE_WIZARD_AT="x y": the wizard button's place).
# In network and PID namespaces of its own where the system allows them, so that the fixed port
# 18765 touches nothing else on the machine.
set -euo pipefail
installer=$(realpath "${1:?usage: launcher_prefix_test.sh INSTALLER TEMPLATE}")
template=$(realpath "${2:?usage: launcher_prefix_test.sh INSTALLER TEMPLATE}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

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
trap 'stop_xvfb; end_prefix; [ -n "${cloud:-}" ] && kill "$cloud"; rm -rf "$work"' EXIT

# Without a key the launcher asks the cloud for a guest key before it starts the service; a local
# stand-in answers, and the configuration names only its address.
cloud_port=$((20000 + RANDOM % 20000))
python3 - "$cloud_port" >"$work/cloud.log" 2>&1 <<'PY' &
import http.server, json, sys
class Cloud(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        found = self.path.endswith("/api/auth/guest-provision")
        body = json.dumps({"status": "success", "data": {"user_key": "GUEST-WINE"}} if found
                          else {"status": "error"}).encode()
        self.send_response(200 if found else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Cloud).serve_forever()
PY
cloud=$!
for _ in $(seq 200); do curl -s -m 1 -o /dev/null "http://127.0.0.1:$cloud_port/" && break; sleep 0.05; done
bridge=$local_app_data/Korvane/Bridge
mkdir -p "$bridge"
echo "{\"cloud_url\": \"http://127.0.0.1:$cloud_port/\"}" >"$bridge/bridge_config.json"

in_wine "$(winpath "$installer")" /S
[ -f "$local_app_data/Korvane/bin/KorvaneLauncher.exe" ] || fail "no KorvaneLauncher.exe installed"
[ -f "$start_menu/Korvane.lnk" ] || fail "no Start-menu entry Korvane"
[ -f "$desktop/Korvane.lnk" ] || fail "no desktop shortcut Korvane"
use_chinese_font_substitutes
health && fail "a service answers on 18765 before the launcher started"

start_xvfb 900x760
ms() { echo $(($(date +%s%N) / 1000000)); }
started=$(ms)
# The Start-menu entry as the shell opens it.
wine start "$(winpath "$start_menu/Korvane.lnk")" </dev/null >>"$work/wine.log" 2>&1
window=$(wait_for_window '^Korvane · 跟单端$' 60) || fail "no window titled 'Korvane · 跟单端'"
ps -eo args= | grep -q '^[A-Z]:.*\\bin\\KorvaneLauncher\.exe' ||
  fail "the entry did not start KorvaneLauncher.exe: $(in_prefix_processes)"
until health; do
  [ $(($(ms) - started)) -le 15000 ] || fail "the service did not answer within 15 s"
  sleep 0.1
done
pass "the window appeared and the service answered $(($(ms) - started)) ms after the start"
ps -eo args= | grep -q 'AppData\\Local\\Korvane\\Bridge\\KorvaneBridge\.exe' ||
  fail "the service does not run from Korvane\\Bridge: $(in_prefix_processes)"

# The status line follows the health check; give the poll its turn, then the pictures.
sleep 3
picture windows-launcher
if [ -n "${KORVANE_PICTURE_DIR:-}" ]; then
  # The wizard, from its button "使用说明" (where the window's layout puts it at 900x760; the
  # picture shows whether it opened).
  xdotool mousemove --window "$window" ${KORVANE_WIZARD_AT:-463 387} click 1
  if wizard=$(wait_for_window '^使用说明$' 10); then
    sleep 2
    picture windows-launcher-wizard
    python3 "$root/scripts/x11_close_window.py" "$wizard"
    sleep 1
  else
    echo "note: the wizard did not open; no picture of it" >&2
  fi
fi

# An upgrade while the window is open: the installer closes it, the service stops, and the
# desktop shortcut opens the new one.
in_wine "$(winpath "$installer")" /S
! ps -eo args= | grep -q 'KorvaneLauncher\.exe' || fail "the upgrade left the launcher running"
! health || fail "the service still answers after the upgrade"
pass "an upgrade closed the window and stopped the service"
started=$(ms)
wine start "$(winpath "$desktop/Korvane.lnk")" </dev/null >>"$work/wine.log" 2>&1
window=$(wait_for_window '^Korvane · 跟单端$' 60) || fail "the desktop shortcut opened no window"
until health; do
  [ $(($(ms) - started)) -le 15000 ] || fail "the service did not answer within 15 s again"
  sleep 0.1
done

closed=$(ms)
python3 "$root/scripts/x11_close_window.py" "$window"
while health || ps -eo args= | grep -q 'KorvaneBridge\.exe'; do
  [ $(($(ms) - closed)) -le 8000 ] || fail "the service still runs 8 s after the window closed"
  sleep 0.1
done
pass "the service was gone $(($(ms) - closed)) ms after the window closed"
