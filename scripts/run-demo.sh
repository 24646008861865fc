#!/usr/bin/env bash
# Runs the product against a demo server: installs the Debian packages, builds the client and the
# application server, starts kolm-appserver on a demo database (created and seeded on first run) on a free
# loopback port, writes the client's Kolm.Inventory.ini for it (with the server's TLS certificate, which the
# server creates beside the database on its first start) and starts kolm-inventory. The server is stopped
# when the client closes. Without a display the client runs under xvfb-run.
#
# Environment: BUILD_DIR (default build), KOLM_DEMO_DB (default $BUILD_DIR/demo/kolm-demo.db),
# KOLM_DEMO_STORE (default 1), KOLM_DEMO_WORKSTATION (default CAJA-DEMO), KOLM_NO_DEPS=1 skips the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac

if [ "${KOLM_NO_DEPS:-}" != "1" ]; then
    bash scripts/deps.sh
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target kolm-inventory kolm-appserver -j"$(nproc)"

BIN="$BUILD_DIR/bin"
DB="${KOLM_DEMO_DB:-$BUILD_DIR/demo/kolm-demo.db}"
case "$DB" in /*) ;; *) DB="$ROOT/$DB" ;; esac
mkdir -p "$(dirname "$DB")"

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

PORT=""
for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! port_in_use "$candidate"; then
        PORT="$candidate"
        break
    fi
done
[ -n "$PORT" ] || { echo "run-demo: no free port found" >&2; exit 1; }

"$BIN/kolm-appserver" --db "$DB" --listen 127.0.0.1 --port "$PORT" --seed demo \
    >"$(dirname "$DB")/kolm-appserver.out" 2>&1 &
SERVER_PID=$!
stop_server() {
    if kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -TERM "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
}
trap stop_server EXIT INT TERM

# Wait until the server accepts connections (the first run also seeds the database).
for _ in $(seq 1 300); do
    if port_in_use "$PORT"; then
        break
    fi
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
        echo "run-demo: kolm-appserver ended early; see $(dirname "$DB")/kolm-appserver.out" >&2
        exit 1
    fi
    sleep 0.1
done
port_in_use "$PORT" || { echo "run-demo: kolm-appserver does not answer on port $PORT" >&2; exit 1; }
[ -f "$DB.crt" ] || { echo "run-demo: kolm-appserver wrote no certificate $DB.crt" >&2; exit 1; }

cat >"$BIN/Kolm.Inventory.ini" <<INI
[Connection]
HostName=127.0.0.1
Port=$PORT
ServerCertificate=$DB.crt

[Settings]
StoreID=${KOLM_DEMO_STORE:-1}
Workstation=${KOLM_DEMO_WORKSTATION:-CAJA-DEMO}
INI

echo "run-demo: kolm-appserver on 127.0.0.1:$PORT with $DB (logins in docs/demo.md)"
grep -h "fingerprint" "$(dirname "$DB")/kolm-appserver.out" | sed 's/^/run-demo: /' || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    echo "run-demo: no display; running the client under xvfb-run"
    xvfb-run -a "$BIN/kolm-inventory" "$@"
else
    "$BIN/kolm-inventory" "$@"
fi
