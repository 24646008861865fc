#!/usr/bin/env bash
# The PostgreSQL cluster of a CTest run: started from an empty folder before the first PostgreSQL-backed
# test and removed with everything in it after the last, so that no run sees what an earlier one left.
#
#   cmake/pg-test-cluster.sh start|stop DIR
set -euo pipefail
action="${1:?start or stop}"
dir="${2:?cluster folder}"
cluster="$(dirname "$0")/../scripts/pg-cluster.sh"
case "$action" in
start)
    # A server left running by an interrupted run is stopped before its folder goes.
    bash "$cluster" stop "$dir"
    rm -rf "$dir"
    bash "$cluster" start "$dir"
    ;;
stop)
    bash "$cluster" stop "$dir"
    rm -rf "$dir"
    ;;
*)
    echo "pg-test-cluster: unknown action $action" >&2
    exit 2
    ;;
esac
