#!/usr/bin/env bash
# KorvaneLauncher.exe as Windows loads it: a 64-bit PE of the Windows GUI subsystem with an icon
# resource (its imports: windows_programs_import_only_system_dlls).
#   launcher_exe_test.sh OBJDUMP EXE
set -euo pipefail
objdump=${1:?usage: launcher_exe_test.sh OBJDUMP EXE}
exe=${2:?usage: launcher_exe_test.sh OBJDUMP EXE}
headers=$("$objdump" -p "$exe")
fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q '^Magic[[:space:]]*020b' <<<"$headers" || fail "not a 64-bit (PE32+) program"
grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" || fail "not of the Windows GUI subsystem"
# The resource directory holds an icon group (type 14).
"$objdump" -s -j .rsrc "$exe" >/dev/null 2>&1 || fail "no resource section"
python3 - "$exe" <<'PY' || fail "no icon resource"
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections = struct.unpack_from("<H", data, pe + 6)[0]
optional = struct.unpack_from("<H", data, pe + 20)[0]
rsrc_rva = struct.unpack_from("<I", data, pe + 24 + 112 + 2 * 8)[0]  # data directory 2
table = pe + 24 + optional
for i in range(sections):
    name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
    if va <= rsrc_rva < va + max(vsize, rsize):
        base = raw + rsrc_rva - va
        named, ids = struct.unpack_from("<HH", data, base + 12)
        types = [struct.unpack_from("<I", data, base + 16 + 8 * k)[0]
                 for k in range(named + ids)]
        sys.exit(0 if 14 in types else 1)
sys.exit(1)
PY
echo "ok: a 64-bit GUI program with an icon"
