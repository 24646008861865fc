#!/usr/bin/env bash
# Makes the documentation's screenshots: builds the client and the server, starts kolm-appserver on a
# fresh demo database and lets kolm-screenshots log in as the demo administrator and walk a whole partial
# physical inventory through the real windows ("&Agregar", general data, an upload with typed codes and a
# count file, the comparison and its report, the adjustments), picturing each step into docs/screenshots
# (login, editor-general-data, editor-uploads, item-detail, upload-file, comparison, report-preview,
# adjustments, adjustment-folio, main-window). Runs under xvfb-run when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
OUT="$ROOT/docs/screenshots"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target kolm-screenshots kolm-appserver -j"$(nproc)"
BIN="$BUILD_DIR/bin"
WORK="$(mktemp -d)"
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=""
for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! port_in_use "$candidate"; then PORT="$candidate"; break; fi
done
[ -n "$PORT" ] || { echo "screenshots: no free port" >&2; exit 1; }

"$BIN/kolm-appserver" --db "$WORK/demo.db" --listen 127.0.0.1 --port "$PORT" --seed demo >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
INI="$BIN/Kolm.Inventory.ini"
[ -f "$INI" ] && cp "$INI" "$WORK/ini.saved"
cleanup() {
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    if [ -f "$WORK/ini.saved" ]; then cp "$WORK/ini.saved" "$INI"; else rm -f "$INI"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 1 300); do port_in_use "$PORT" && break; sleep 0.1; done

printf '[Connection]\nHostName=127.0.0.1\nPort=%s\nServerCertificate=%s\n\n[Settings]\nStoreID=1\nWorkstation=INVENTARIO01\n' \
    "$PORT" "$WORK/demo.db.crt" >"$INI"
mkdir -p "$OUT"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1400x900x24" "$BIN/kolm-screenshots" "$OUT" admin Admin2024
else
    "$BIN/kolm-screenshots" "$OUT" admin Admin2024
fi
ls -l "$OUT"
