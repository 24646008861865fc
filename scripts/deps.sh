#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running the product need.
set -euo pipefail
PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
    libssl-dev libzip-dev zlib1g-dev libsqlite3-dev
    libqt6network6 libssl3 # TLS: Qt's OpenSSL backend plugin and the libssl it loads at run time
    xvfb xauth fonts-dejavu-core poppler-utils
    qt6-translations-l10n xdotool sqlite3
    postgresql postgresql-client libpq-dev # the PostgreSQL store: libpq to build, a server for the tests
    python3 # scripts/pg-cluster.sh picks the test cluster's free port with it
)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "${CI:-}" = "true" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi
