#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and benchmarks: no system service, its data directory and
# Unix socket under DIR, a free loopback port, the role "kolm" (password "kolm", may create databases).
#
#   scripts/pg-cluster.sh start DIR   # initialises DIR on first use, starts the server, writes DIR/env
#   scripts/pg-cluster.sh stop DIR
#
# DIR/env sets KOLM_TEST_PG (a connection URI without a database name) and PGPASSWORD. Run as root, the
# server runs as the unprivileged user "postgres" (PostgreSQL refuses to run as root).
set -euo pipefail
action="${1:?start or stop}"
dir="$(realpath -m "${2:?data folder}")"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bin/pg_ctl" ] || { echo "pg-cluster: PostgreSQL server binaries not found (scripts/deps.sh installs them)" >&2; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# The server runs on after this script: it must not keep the descriptors of whatever started the script
# (a build lock, a test runner's pipes).
close_inherited_fds() {
    local fd
    for fd in /proc/$$/fd/*; do
        fd="${fd##*/}"
        [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-" 2>/dev/null || true
    done
}

case "$action" in
start)
    close_inherited_fds
    mkdir -p "$dir"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$dir"
        # The server user must reach its folder through the build tree.
        p="$dir"; while [ "$p" != "/" ]; do p="$(dirname "$p")"; chmod o+x "$p" 2>/dev/null || true; done
    fi
    if [ ! -f "$dir/data/PG_VERSION" ]; then
        pw="$(mktemp)"; echo "postgres" >"$pw"; chmod 644 "$pw"
        as_owner "$bin/initdb" -D "$dir/data" -U postgres --pwfile="$pw" --auth-local=trust \
            --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
        rm -f "$pw"
    fi
    as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" start >/dev/null
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q <<SQL
DO \$\$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kolm') THEN
    CREATE ROLE kolm LOGIN CREATEDB PASSWORD 'kolm';
  END IF;
END \$\$;
SQL
    printf 'export KOLM_TEST_PG=postgresql://kolm@127.0.0.1:%s\nexport PGPASSWORD=kolm\nexport KOLM_TEST_PG_SOCKET=%s\n' \
        "$port" "$dir" >"$dir/env"
    echo "pg-cluster: listening on 127.0.0.1:$port (socket in $dir)"
    ;;
stop)
    [ -f "$dir/data/PG_VERSION" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null 2>&1 || true
    rm -f "$dir/env"
    ;;
*)
    echo "pg-cluster: unknown action $action" >&2
    exit 2
    ;;
esac
