#!/usr/bin/env bash
# A counter's whole job typed on the keyboard, against the real windows: an X server of its own (Xvfb), the
# demo server and the client started as scripts/run-demo.sh starts them, and xdotool typing. Login by Enter,
# a new inventory, a new upload, scans (one of them refused, three in a burst), a sale posted by another system
# meanwhile, the comparison and the adjustments against the current stock. What the
# server stored is checked in its database after each step; every wait is for a window or a row, bounded.
#
# Environment: BUILD_DIR (default build; the client and the server must be built there), WALK_DIR (default a
# new temporary folder: the database, the logs and a screenshot of each window on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
WALK_DIR="${WALK_DIR:-$(mktemp -d /tmp/kolm-walk.XXXXXX)}"
mkdir -p "$WALK_DIR"
DB="$WALK_DIR/walk.db"

for tool in Xvfb xdotool sqlite3; do
    command -v "$tool" >/dev/null || { echo "walk: $tool is missing (bash scripts/deps.sh installs it)" >&2; exit 1; }
done

say() { echo "walk: $*"; }
fail() {
    echo "walk: FAILED: $*" >&2
    if command -v import >/dev/null; then
        import -display "$DISPLAY" -window root "$WALK_DIR/failure.png" 2>/dev/null || true
    fi
    # What was running and which windows existed, for a failure that left no window to see.
    { ps -o pid,stat,etime,time,args --ppid "${DEMO_PID:-0}" 2>/dev/null || true
      xdotool search --name '.' getwindowname %@ 2>/dev/null || true; } >"$WALK_DIR/state.out"
    echo "walk: the client's and the server's output are in $WALK_DIR" >&2
    exit 1
}

# ---- An X server of its own
XVFB_PID=""
DEMO_PID=""
cleanup() {
    if [ -n "$DEMO_PID" ] && kill -0 "$DEMO_PID" 2>/dev/null; then
        # The client is run-demo.sh's child: ending it ends run-demo.sh, which stops the server.
        for child in $(pgrep -P "$DEMO_PID" 2>/dev/null || true); do
            kill -TERM "$child" 2>/dev/null || true
        done
        wait "$DEMO_PID" 2>/dev/null || true
    fi
    if [ -n "$XVFB_PID" ]; then
        kill -TERM "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT INT TERM

# A display number is ours only once our Xvfb holds its lock: another X server started at the same moment
# (another walk, a screenshot run) may take the number first, and the client would then draw on that one.
NUMBER=""
for candidate in $(seq 90 140); do
    if [ -e "/tmp/.X11-unix/X$candidate" ] || [ -e "/tmp/.X$candidate-lock" ]; then
        continue
    fi
    Xvfb ":$candidate" -screen 0 1400x900x24 -noreset -nolisten tcp >"$WALK_DIR/xvfb.out" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do
        kill -0 "$XVFB_PID" 2>/dev/null || break
        if [ -e "/tmp/.X11-unix/X$candidate" ] &&
            [ "$(tr -d ' \n' <"/tmp/.X$candidate-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
            NUMBER="$candidate"
            break
        fi
        sleep 0.1
    done
    [ -n "$NUMBER" ] && break
    kill -TERM "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
done
[ -n "$NUMBER" ] || fail "no X display could be started (see $WALK_DIR/xvfb.out)"
export DISPLAY=":$NUMBER"
# The client draws on that display, whatever platform the calling test run chose for its own programs.
export QT_QPA_PLATFORM=xcb

# ---- The product, started as the demo starts it
KOLM_NO_DEPS=1 BUILD_DIR="$BUILD_DIR" KOLM_DEMO_DB="$DB" bash scripts/run-demo.sh >"$WALK_DIR/demo.out" 2>&1 &
DEMO_PID=$!

# ---- Helpers: windows by name, keys, rows
# The visible window whose name matches the regular expression $1, waited for up to $2 seconds (20).
window() {
    local id=""
    for _ in $(seq 1 $((${2:-20} * 10))); do
        id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$DEMO_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# Gives the window $1 (a regular expression of its name) the keyboard.
focus() {
    local id
    id="$(window "$1" "${2:-20}")" || fail "no window named '$1'"
    xdotool windowfocus --sync "$id"
    echo "$id"
}
# Waits until the window $1 (an id) is gone.
gone() {
    for _ in $(seq 1 200); do
        xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.1
    done
    fail "window $1 stays open"
}
keys() { xdotool key --delay 60 "$@"; }
type_text() { xdotool type --delay 40 "$1"; }
scalar() { sqlite3 -readonly "$DB" "$1" 2>/dev/null || true; }
# Waits until the statement $1 gives $2.
expect_row() {
    local value=""
    for _ in $(seq 1 200); do
        value="$(scalar "$1")"
        [ "$value" = "$2" ] && return 0
        sleep 0.1
    done
    fail "'$1' gave '$value', expected '$2'"
}
# The message box that the client shows now: its text is not visible to xdotool, so the step that raised it
# checks the database instead. Enter presses its default button.
answer_box() {
    local id
    id="$(focus '^kolm-inventory$')"
    keys Return
    gone "$id"
}

# ---- Login by Enter alone
say "login"
LOGIN="$(focus '^Acceso$' 90)"
type_text "admin"
keys Return
type_text "Admin2024"
keys Return Return
gone "$LOGIN"

# ---- A new total inventory of the sales floor
say "new inventory"
focus '^Inventario [0-9]' >/dev/null
keys alt+a
EDITOR="$(focus '^Inventario F')"
type_text "CONTEO POR TECLADO"
keys Tab Down
keys alt+s
answer_box
expect_row "SELECT COUNT(*) FROM PhysicalInventory WHERE Description='CONTEO POR TECLADO'" 1
INVENTORY="$(scalar "SELECT UUID FROM PhysicalInventory WHERE Description='CONTEO POR TECLADO'")"

# ---- An upload and its scans
say "upload"
xdotool windowfocus --sync "$EDITOR"
keys alt+n
type_text "pasillo teclado"
keys Return
expect_row "SELECT COUNT(*) FROM PhysicalInventoryUpload WHERE Description='PASILLO TECLADO' AND PhysicalInventoryUUID='$INVENTORY'" 1
UPLOAD="$(scalar "SELECT UUID FROM PhysicalInventoryUpload WHERE Description='PASILLO TECLADO'")"
lines() { scalar "SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID='$UPLOAD'"; }

keys alt+k
say "scan: a box of FER-00001"
type_text "7501000000029"
keys Return
expect_row "SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID='$UPLOAD'" 1

say "scan: a service, refused"
type_text "7501000005444"
keys Return
answer_box
[ "$(lines)" = "1" ] || fail "the refused service left a line"

say "scan: a piece of FER-00001 right after the refusal"
type_text "7501000000012"
keys Return
expect_row "SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID='$UPLOAD'" 2

say "scan: a serial of ELE-00209"
type_text "SN02091001"
keys Return
expect_row "SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID='$UPLOAD' AND Serial='SN02091001'" 1
expect_row "SELECT QuantityItemUnit FROM PhysicalInventoryUpload WHERE UUID='$UPLOAD'" 102.0

# A scanner does not wait for the server: three codes at scanner speed (a key a millisecond), each ended by
# its Enter, the next one typed while the previous one is being stored.
say "scan: a burst of three codes"
# One xdotool run, the digits as key names: a key a millisecond, nothing in between.
BURST=()
for code in 7501000000012 7501000000012 7501000000029; do
    BURST+=($(echo "$code" | sed 's/./& /g') Return)
done
xdotool key --delay 1 "${BURST[@]}"
expect_row "SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID='$UPLOAD'" 6
expect_row "SELECT QuantityItemUnit FROM PhysicalInventoryUpload WHERE UUID='$UPLOAD'" 204.0

# ---- The store keeps selling: another system posts a sale of two pieces during the count
say "a sale posted during the count"
ADDRESS="$(grep -o '127\.0\.0\.1:[0-9]*' "$WALK_DIR/demo.out" | head -1)"
printf 'FER-00001,2\n' >"$WALK_DIR/sale.csv"
KOLM_PASSWORD=Admin2024 "$BUILD_DIR/bin/kolm-admin" post-movement "$ADDRESS" --store 1 --warehouse 1 \
    --type salida "$WALK_DIR/sale.csv" --login ADMIN --server-cert "$DB.crt" >"$WALK_DIR/sale.out" 2>&1 ||
    fail "post-movement: $(cat "$WALK_DIR/sale.out")"
FER1="SELECT ID FROM Item WHERE Code='FER-00001'"

# ---- The comparison
say "comparison"
keys alt+s
keys Return
expect_row "SELECT COUNT(*) FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID='$INVENTORY' AND Serial='SN02091001' AND Quantity2Compare=1" 1
expect_row "SELECT SUM(QuantityMovedSinceCopy) FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID='$INVENTORY' AND ItemID=($FER1)" -2.0

# ---- The adjustments, against the current stock: the sale is not taken out a second time
say "adjustments"
keys alt+s
keys alt+f
answer_box
say "adjustments: the base question answered No, the current stock"
BASE="$(focus '^kolm-inventory$')"
keys alt+n
gone "$BASE"
# The question, what will be generated, then the folio of each movement; the editor closes after the last.
for _ in $(seq 1 6); do
    if id="$(window '^kolm-inventory$' 20)"; then
        xdotool windowfocus --sync "$id"
        keys Return
        gone "$id"
    fi
    xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$EDITOR" || break
done
gone "$EDITOR"
expect_row "SELECT DocumentStatusID FROM PhysicalInventory WHERE UUID='$INVENTORY'" 6
expect_row "SELECT COUNT(*) FROM InventoryDocument WHERE DocumentTypeID IN (59,60) AND Folio IS NOT NULL AND AdjustBase=2" 2
# Two boxes of 100 and three pieces counted: the stock is the count, the sale during the count included.
expect_row "SELECT SUM(Quantity) FROM InventoryOnHand WHERE WarehouseID=1 AND ItemID=($FER1)" 203.0
say "done: every step stored as typed"
